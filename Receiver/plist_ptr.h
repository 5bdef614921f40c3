// The receiver's names for the libplist handles of LibraryHandles.h. Any thread.
#pragma once

#include "LibraryHandles.h"

using PlistPtr = lumavex::PlistPtr;
// plist_to_bin hands out a buffer that plist_to_bin_free releases.
using PlistBin = lumavex::PlistBinPtr;
