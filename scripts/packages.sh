# Sourced by the scripts: makes sure Debian's packages for building and
# testing are installed (as root through apt-get; otherwise it names them).

VX_PACKAGES="cmake ninja-build g++ pkg-config python3 zlib1g-dev libgtest-dev googletest \
libbenchmark-dev libvips-dev g++-mingw-w64-i686-posix binutils-mingw-w64-i686 \
libz-mingw-w64-dev mingw-w64-tools libwine-dev wine wine32:i386 xvfb xauth clang libclang-rt-14-dev libstb-dev \
libopenjp2-7-dev libjxl-dev libwebp-dev"

vx_missing_packages() {
  local missing="" p
  for p in $VX_PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $p"
    fi
  done
  echo "$missing"
}

vx_ensure_packages() {
  local missing
  missing=$(vx_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "These packages are missing; install them as root:" >&2
    echo "  dpkg --add-architecture i386 && apt-get update && apt-get install$missing" >&2
    return 1
  fi
  echo "Installing:$missing"
  dpkg --add-architecture i386
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}
