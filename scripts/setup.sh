#!/usr/bin/env bash
# Installs what building the library needs on a fresh Debian 12 machine (compiler, CMake, Ninja,
# and lld, which lays the library's hot functions out together);
# packages already present are left alone. The test, fuzz and benchmark scripts
# pass the names of their own tools as arguments.
set -euo pipefail

packages=(cmake ninja-build g++ lld "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
