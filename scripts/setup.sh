#!/usr/bin/env bash
# Installs everything the project needs to build, test and run, from Debian's
# packages. Safe to run again: packages already present are left as they are.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

packages=(
    build-essential cmake ninja-build ccache pkg-config lld
    libsdl2-dev libx11-dev libvulkan-dev libvulkan-volk-dev vulkan-tools vulkan-validationlayers
    glslang-tools spirv-tools spirv-headers spirv-cross
    nlohmann-json3-dev libzstd-dev libxxhash-dev xxhash glslang-dev libstb-dev libfmt-dev libdbus-1-dev
    libimgui-dev libconcurrentqueue-dev
    libzip-dev zipcmp zipmerge ziptool
    libasmjit-dev zlib1g-dev
    gcc-mips-linux-gnu binutils-mips-linux-gnu qemu-user
    clang-14 libclang-rt-14-dev
    xvfb xauth imagemagick
    xdotool x11-utils openbox dbus xdg-desktop-portal xdg-desktop-portal-gtk
    libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev
    # A FAT file system mounted through FUSE, for the tests of durable writes on FAT.
    fusefat dosfstools
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# lavapipe from backports: Vulkan 1.4 with descriptor indexing and ray tracing.
mesa_ok=0
if dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q bpo; then
    mesa_ok=1
fi

# Everything present: nothing to do, and no need for root.
if [ "${#missing[@]}" -eq 0 ] && [ "$mesa_ok" -eq 1 ]; then
    echo "setup: all dependencies present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing: ${missing[*]:-}$([ "$mesa_ok" -eq 1 ] || echo " mesa-vulkan-drivers (backports)")" >&2
    if command -v sudo >/dev/null 2>&1; then
        exec sudo -E bash "$0" "$@"
    fi
    echo "setup: run as root or install sudo" >&2
    exit 1
fi

# The backports suite comes from the same archive the machine already uses.
backports_list=/etc/apt/sources.list.d/project-backports.list
add_backports_source() {
    local archive=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        archive=$(awk '
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") { print uri; exit } }
        ' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$archive" ] && [ -f /etc/apt/sources.list ]; then
        archive=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list)
    fi
    if [ -z "$archive" ]; then
        echo "setup: no bookworm archive found in the apt sources" >&2
        exit 1
    fi
    echo "deb $archive bookworm-backports main" > "$backports_list"
}

need_update=""
if [ "$mesa_ok" -eq 0 ] && [ ! -f "$backports_list" ]; then
    add_backports_source
    need_update=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$mesa_ok" -eq 0 ] || [ -n "${need_update:-}" ]; then
    apt-get update -q
fi
if [ "${#missing[@]}" -gt 0 ]; then
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$mesa_ok" -eq 0 ]; then
    apt-get install -y -q --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
fi
echo "setup: all dependencies present"
