#!/usr/bin/env bash
# Installs the Debian and npm packages the project needs; skips what is there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

debian_packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev nlohmann-json3-dev
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libbrotli-dev
  libsecret-1-dev libsodium-dev libglib2.0-bin
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth webkit2gtk-driver fonts-noto-cjk
  gnome-keyring dbus dbus-x11 xdotool x11-utils imagemagick
  openssl ca-certificates gsettings-desktop-schemas
  desktop-file-utils appstream
  clang libclang-rt-dev
  nodejs npm
)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may come from elsewhere on the machine; only ask apt when absent.
if command -v node >/dev/null 2>&1; then
  tmp=(); for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=(); [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

install_npm() {
  local dir="$1"
  [[ -f "$dir/package-lock.json" ]] || return 0
  if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
    echo "Installing npm packages in ${dir#$here/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
install_npm "$here/ui"
[[ -d "$here/tests/e2e" ]] && install_npm "$here/tests/e2e"
exit 0
