#!/usr/bin/env bash
# Redraws the toolbar pictures (IA_*.png, II_*.png) in this folder.
# Needs the Qt 6 development files; runs on the offscreen platform.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -fPIC "$here/make-icons.cpp" -o "$tmp/make-icons" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$tmp/make-icons" "$here"
