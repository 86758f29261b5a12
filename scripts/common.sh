# Shared by scripts/start and scripts/test: installs what the project needs.
# Source it; it defines functions and changes nothing by itself.

set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

# Debian packages the module builds against.
BUILD_PACKAGES=(
  build-essential pkg-config python3 python3-dev python3-venv
  libboost1.81-dev libnghttp2-dev nlohmann-json3-dev
  libprotobuf-dev protobuf-compiler zlib1g-dev rapidjson-dev
)
# What the tests need beyond that.
TEST_PACKAGES=(libgtest-dev libgmock-dev binutils curl nghttp2-client chromium ccache)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Installs the Debian packages that are missing, as root or through sudo.
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      log "missing Debian packages: ${missing[*]} (run as root or install them)"
      return 1
    fi
  fi
  log "installing Debian packages: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# The first python3 on PATH that is 3.8 or newer.
find_python() {
  local candidate
  for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c 'import sys, venv; sys.exit(sys.version_info < (3, 8))' 2>/dev/null; then
      command -v "$candidate"
      return 0
    fi
  done
  log "no Python 3.8 or newer with the venv module found"
  return 1
}

# Creates .venv if needed and installs the given requirement files into it.
ensure_venv() {
  if [ ! -x "$VENV/bin/python" ]; then
    log "creating $VENV"
    "$(find_python)" -m venv "$VENV"
  fi
  "$VENV/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
  local requirements
  for requirements in "$@"; do
    "$VENV/bin/python" -m pip install -q --disable-pip-version-check -r "$requirements"
  done
}

# Points ccache at one cache under build/, shared by every configuration and
# the wheel's build. Paths are hashed relative to the checkout, so two build
# folders at the same depth share objects compiled with the same flags; the
# sloppiness lets it cache objects built against a precompiled header.
use_compiler_cache() {
  export CCACHE_DIR="${CCACHE_DIR:-$ROOT/build/ccache}"
  export CCACHE_BASEDIR="$ROOT"
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
}

# Builds and installs the module into .venv.
install_module() {
  log "building and installing kelto_sdk"
  "$VENV/bin/python" -m pip install -q --disable-pip-version-check "$@" "$ROOT"
}
