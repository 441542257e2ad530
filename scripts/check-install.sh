#!/usr/bin/env bash
# What a user and a packager get, checked in a scratch folder: make install
# with PREFIX and DESTDIR puts kx7, both man pages and the bash completion in
# place, and the installed kx7 and an archive it makes show the project's
# version; make package gives a .deb with the same files under /usr that
# dpkg installs into a scratch root, where its kx7 runs.
# Usage: check-install.sh [RELEASE_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
version=$(sed -nE 's/^project\(kx7 VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}
expect_same() { [ "$1" = "$2" ] || fail "$3: \"$1\", expected \"$2\""; }

# Every installed file, given relative to the prefix.
expect_files() {
  local root=$1
  for file in bin/kx7 share/man/man1/kx7.1.gz share/man/man1/kx7sfx.1.gz \
    share/bash-completion/completions/kx7 share/doc/kx7/copyright; do
    [ -f "$root/$file" ] || fail "$root/$file is missing"
  done
  local page
  page=$(gzip -dc "$root/share/man/man1/kx7.1.gz")
  grep -q '^\.TH KX7 .*'"$version" <<<"$page" || fail "kx7.1 is no man page of kx7 $version"
  expect_same "$("$root/bin/kx7" --version)" "kx7 $version" "$root/bin/kx7 --version"
  # And man shows both pages from there, where man is installed.
  if command -v man >/dev/null 2>&1; then
    for name in kx7 kx7sfx; do
      [[ $(man -M "$root/share/man" -P cat "$name" 2>/dev/null) == *"$version"* ]] ||
        fail "man cannot show $name from $root/share/man"
    done
  fi
}

# The build's own output is shown only when it fails.
quietly() { "$@" >"$scratch/log" 2>&1 || fail "$* failed:"$'\n'"$(tail -40 "$scratch/log")"; }

quietly make --no-print-directory install RELEASE_BUILD="$build" PREFIX=/usr/local \
  DESTDIR="$scratch/root"
expect_files "$scratch/root/usr/local"
bash -c 'source "$1" && complete -p kx7' sh \
  "$scratch/root/usr/local/share/bash-completion/completions/kx7" >/dev/null ||
  fail "the completion does not load"

# An archive made by the installed tool carries the same version.
echo hello >"$scratch/hello.txt"
"$scratch/root/usr/local/bin/kx7" create -o "$scratch/hello.sfx" "$scratch/hello.txt" >/dev/null
expect_same "$("$scratch/hello.sfx" --version)" "kx7 self-extractor $version" "the archive's --version"

quietly make --no-print-directory package RELEASE_BUILD="$build"
deb=$(ls "$build"/kx7_"$version"_*.deb)
grep -q ' \./usr/bin/kx7$' <<<"$(dpkg-deb -c "$deb")" || fail "$deb holds no usr/bin/kx7"
expect_same "$(dpkg-deb -f "$deb" Version)" "$version" "the package's version"
# dpkg -i into a scratch root that knows this machine's installed packages,
# so the package's dependencies are checked as a real install checks them.
admin="$scratch/deb/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates"
cp /var/lib/dpkg/status "$admin/status"
dpkg --root="$scratch/deb" -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
  fail "dpkg -i $deb into a scratch root failed: $(grep -v 'files list file' "$scratch/dpkg.log")"
expect_files "$scratch/deb/usr"
echo "check-install: make install and $(basename "$deb") are complete (kx7 $version)"
