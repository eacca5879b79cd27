#!/bin/sh
# make install puts a stripped binary and the manual page under DESTDIR and
# PREFIX, nothing else; make uninstall removes exactly those and leaves what
# it did not install.  Usage: check_install.sh TOP BUILD
set -eu
top=$1
build=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/olm-test
here="$stage$prefix"
fail() { echo "$*"; exit 1; }
files() { (cd "$stage" && find . ! -type d | sort); }

make -s -C "$top" install BUILD="$build" DESTDIR="$stage" PREFIX="$prefix" >/dev/null
expected="./opt/olm-test/bin/olm
./opt/olm-test/share/man/man1/olm.1"
[ "$(files)" = "$expected" ] || fail "make install put these files there:
$(files)
instead of:
$expected"
bin=$here/bin/olm
[ -x "$bin" ] || fail "the installed olm is not executable"
readelf -S "$bin" | grep -q -e '\.symtab' -e '\.debug_' && fail "the installed olm is not stripped"
readelf -S "$build/olm" | grep -q '\.debug_info' || fail "the build's olm lost its debugging information"
[ "$("$bin" --version)" = "$("$build/olm" --version)" ] || fail "the installed olm is not the one built"
[ "$("$bin" -c 'echo ok')" = ok ] || fail "the installed olm does not run a command"
cmp -s "$here/share/man/man1/olm.1" "$top/doc/olm.1" || fail "the installed manual page is not doc/olm.1"

# A file that olm did not put there stays.
echo other >"$here/bin/other"
make -s -C "$top" uninstall DESTDIR="$stage" PREFIX="$prefix" >/dev/null
[ "$(files)" = "./opt/olm-test/bin/other" ] || fail "make uninstall left or removed these:
$(files)"
# Nothing installed, uninstall still succeeds.
make -s -C "$top" uninstall DESTDIR="$stage" PREFIX="$prefix" >/dev/null || fail "a second make uninstall fails"
echo "install and uninstall ok"
