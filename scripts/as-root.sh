# Sourced by the scripts that need root for one step. as_root CMD... runs the command as root:
# directly when we are root (a minimal image has no sudo), else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$(basename "$0"): this step needs root: run it as root, or install sudo" >&2
    return 1
  fi
}
