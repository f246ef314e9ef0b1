# Shared by the set-up scripts: root runs apt-get directly, anyone else
# goes through sudo.
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Packages needed to build and run houndd.
# dpkg-dev gives cpack dpkg-shlibdeps, which finds the .deb's runtime Depends
# (cpack runs it only when the file utility is there too).
BUILD_PACKAGES="build-essential cmake pkg-config libcurl4-openssl-dev libjansson-dev libmicrohttpd-dev prometheus-cpp-dev dpkg-dev file"

apt_install() {
    local missing=()
    for p in "$@"; do
        # Node.js from another source (e.g. a nodesource build, which
        # carries its own npm) must not be replaced by Debian's packages.
        case "$p" in
            nodejs) command -v node >/dev/null && continue ;;
            npm) command -v npm >/dev/null && continue ;;
        esac
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

build_preset() {  # build_preset PRESET (CMakePresets.json) [cmake args...]
    local preset="$1"; shift
    (cd "$ROOT" && cmake --preset "$preset" "$@" >/dev/null)
    cmake --build "$ROOT/build$( [ "$preset" = release ] || echo "-$preset")" -j "$JOBS"
}
