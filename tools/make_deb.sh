#!/bin/sh
# Builds the Debian package olm_<version>_<arch>.deb into OUT (default
# build-deb/) from a copy of the tree, so that the checkout stays clean, then
# checks it with lintian: an error, or a warning that debian/ does not
# override with a reason, fails the build.  Usage: make_deb.sh [OUT]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-deb}
jobs=${JOBS:-2}

for tool in dpkg-buildpackage dpkg-parsechangelog dh lintian; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "make deb: $tool is missing; as root, make setup installs the packaging tools" >&2
        exit 1
    }
done

# The version is CMakeLists.txt's; the changelog's top entry must name it.
version=$(sed -n 's/^project(olm VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
entry=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
if [ "$version" != "$entry" ]; then
    echo "make deb: CMakeLists.txt has version $version but debian/changelog's top entry $entry;" \
         "add an entry for $version (dch -v $version)" >&2
    exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=olm_${version}_${arch}.deb

# The copy has no git data; the commit goes to the build by name.
OLM_COMMIT=
if [ -e "$top/.git" ] && command -v git >/dev/null 2>&1; then
    OLM_COMMIT=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || true)
fi
export OLM_COMMIT

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/olm-$version
mkdir "$copy"
tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./fuzz/corpus-run \
    --exclude=__pycache__ -cf - . | tar -C "$copy" -xf -

echo "make deb: building $deb"
if ! (cd "$copy" && dpkg-buildpackage -b -us -uc -j"$jobs") >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    echo "make deb: dpkg-buildpackage failed" >&2
    exit 1
fi

echo "make deb: lintian $deb"
changes=$work/olm_${version}_${arch}.changes
if ! lintian --fail-on error,warning --info --display-experimental "$changes" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    echo "make deb: lintian finds errors or warnings not overridden in debian/" >&2
    exit 1
fi
mkdir -p "$out"
cp "$work/$deb" "$out/"
# lintian's own note on being run as root is no finding about the package.
grep -v 'running with root privileges' "$work/lintian.log" >"$out/lintian.log" || true
if [ -s "$out/lintian.log" ]; then
    sed 's/^/lintian: /' "$out/lintian.log"
else
    echo "make deb: lintian reports nothing"
fi
echo "make deb: $out/$deb"
