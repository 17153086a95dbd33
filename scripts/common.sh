# Shared by the entry points in scripts/: where things live and how set-up is done.
# Every step is idempotent and silent when there is nothing to do.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_ROOT="${PALLIMER_BUILD_ROOT:-$ROOT/build}"
DEPS_DIR="$BUILD_ROOT/_deps"
JOBS="$(nproc)"

APT_PACKAGES=(
  g++ lld cmake ninja-build pkg-config patch git
  libssl-dev libicu-dev
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins qcoro-qt6-dev libsecret-1-dev libxcb1-dev dbus-daemon gnome-keyring xvfb xdotool openbox
  fonts-dejavu-core
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev cmark libcmark-dev
  desktop-file-utils strace
)

say() { printf '%s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_apt_packages() {
  local missing=() pkg
  for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  # npm only fetches the pinned tarballs; a Node.js that bundles its own npm serves as well.
  command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
  [ "${#missing[@]}" -eq 0 ] && return 0
  say "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

# Fetch, check and unpack every pin of third_party/pins.txt into $DEPS_DIR/<name>/.
fetch_pinned_sources() {
  local name spec tar_sum member checked checked_sum dest tarball
  mkdir -p "$DEPS_DIR/downloads"
  while read -r name spec tar_sum member checked checked_sum; do
    case "$name" in ''|'#'*) continue ;; esac
    dest="$DEPS_DIR/$name"
    if [ -f "$dest/.verified" ] && [ "$(cat "$dest/.verified")" = "$tar_sum $member" ]; then continue; fi
    tarball="$(find "$DEPS_DIR/downloads" -maxdepth 1 -name "$(npm_tarball_glob "$spec")" | head -n 1)"
    if [ -z "$tarball" ] || [ "$(sha256_of "$tarball")" != "$tar_sum" ]; then
      say "fetching $spec"
      tarball="$DEPS_DIR/downloads/$( cd "$DEPS_DIR/downloads" && npm pack --silent "$spec" 2>/dev/null | tail -n 1)"
    fi
    if [ "$(sha256_of "$tarball")" != "$tar_sum" ]; then
      say "checksum mismatch for $spec: $(basename "$tarball") is $(sha256_of "$tarball"), pinned $tar_sum"
      exit 1
    fi
    rm -rf "$dest" && mkdir -p "$dest"
    tar -xzf "$tarball" -C "$dest" "$member"
    if [ "$checked" != "-" ] && [ "$(sha256_of "$dest/$member/$checked")" != "$checked_sum" ]; then
      say "checksum mismatch for $member/$checked of $spec: pinned $checked_sum"
      exit 1
    fi
    printf '%s' "$tar_sum $member" > "$dest/.verified"
  done < "$ROOT/third_party/pins.txt"
}

# npm names a scoped package's tarball "scope-name-version.tgz".
npm_tarball_glob() {
  local spec="${1#@}"
  printf '%s.tgz' "$(printf '%s' "$spec" | tr '/' '-' | sed 's/@/-/')"
}

ensure_dependencies() {
  install_apt_packages
  fetch_pinned_sources
}

# configure_and_build <build-dir> [cmake args...]; the build log stays in <build-dir>/build.log and is
# shown only when the build fails.
configure_and_build() {
  local dir="$1"; shift
  mkdir -p "$dir"
  local status=0
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DPALLIMER_DEPS_DIR="$DEPS_DIR" "$@" > "$dir/configure.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then cat "$dir/configure.log" >&2; exit "$status"; fi
  fi
  cmake --build "$dir" --parallel "$JOBS" > "$dir/build.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then grep -v -E '^\[[0-9]+/[0-9]+\] ' "$dir/build.log" | tail -n 300 >&2; exit "$status"; fi
}
