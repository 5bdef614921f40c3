// DesktopLinks: what the desktop can open, and which addresses the application hands to it.
// Any thread (the scheme probe starts a short-lived xdg-mime process and waits for it).
//
// A scheme "can be opened" when the desktop names a default application for its
// x-scheme-handler/<scheme> MIME type, as `xdg-mime query default` answers from the user's and the
// system's mimeapps.list files and the installed .desktop files (XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_DATA_DIRS...). Without xdg-mime nothing can be opened.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace lumavex {

// Whether the desktop has a default application for the scheme (e.g. "twitter"). A scheme that
// is not a plain scheme name (letters, digits, "+", "-", ".", starting with a letter) has none.
bool desktopHasSchemeHandler(const QString& scheme);
// Whether the desktop has a default application for a MIME type (e.g. "inode/directory" for a
// file manager). A type that is not a plain "kind/name" has none.
bool desktopHasHandlerForType(const QString& mimeType);
// Whether the desktop can open this address: a file by the handler of its type, any other
// address by the handler of its scheme.
bool desktopCanOpen(const QUrl& url);

// Whether an address may be handed to the desktop: an https address with a host, or an address
// of one of the application's own schemes (those it builds itself, like a sibling product's),
// compared case-insensitively. Everything else (http, file, other schemes, relative or invalid
// addresses) is refused, so text from a server can never make the desktop run or open anything else.
bool isPermittedLinkToOpen(const QUrl& url, const QStringList& ownSchemes = {});

}  // namespace lumavex
