#!/bin/sh
# make deb builds a package that lintian accepts (tools/make_deb.sh), whose
# metadata and files are what they should be, whose maintainer scripts add
# /usr/bin/olm to /etc/shells on install and take it out on removal only,
# and whose binary passes case tables of its own.  Exits 77 (a skip) with one
# line saying why where the machine cannot build packages.
# Usage: check_package.sh TOP BUILD
set -eu
top=$1
build=$2
skip() { echo "skipped: this machine cannot build packages: $*"; exit 77; }
fail() { echo "$*"; exit 1; }

command -v dpkg-buildpackage >/dev/null 2>&1 || skip "no dpkg-buildpackage (not Debian, or dpkg-dev missing)"
for tool in dh lintian dpkg-deb; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (as root, make setup installs it)"
done
(cd "$top" && dpkg-checkbuilddeps) >/dev/null 2>&1 || skip "the build dependencies are missing: $(cd "$top" && dpkg-checkbuilddeps 2>&1 | head -n 1)"

work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

JOBS=${JOBS:-2} sh "$top/tools/make_deb.sh" "$work/out" >"$work/make_deb.log" 2>&1 || {
    cat "$work/make_deb.log"; fail "make deb fails"; }
version=$(sed -n 's/^project(olm VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$work/out/olm_${version}_${arch}.deb
[ -f "$deb" ] || fail "make deb left no $(basename "$deb"): $(ls "$work/out")"

# Metadata.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = olm ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = shells ] || fail "Section: $(field Section)"
field Depends | grep -q '^libc6 (>= ' || fail "Depends: $(field Depends)"

# Contents: the binary, the manual page and the documents Debian requires; nothing else.
listing=$(dpkg-deb -c "$deb")
contents=$(echo "$listing" | awk '$1 !~ /^d/ {print $6}' | sort)
expected="./usr/bin/olm
./usr/share/doc/olm/changelog.gz
./usr/share/doc/olm/copyright
./usr/share/man/man1/olm.1.gz"
[ "$contents" = "$expected" ] || fail "the package holds:
$contents
instead of:
$expected"
echo "$listing" | grep -q '^-rwxr-xr-x root/root .* \./usr/bin/olm$' || fail "/usr/bin/olm is not root's, mode 755"

# The maintainer scripts, with add-shell and remove-shell standing in for the real ones.
dpkg-deb -e "$deb" "$work/control"
mkdir "$work/stubs"
for tool in add-shell remove-shell; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/stubs/$tool"
    chmod 755 "$work/stubs/$tool"
done
calls() {
    rm -f "$work/calls"
    PATH=$work/stubs:$PATH sh "$work/control/$1" "$2" ${3:+"$3"} || fail "$1 $2 fails"
    cat "$work/calls" 2>/dev/null || true
}
for args in "configure" "configure 0.0.1"; do
    [ "$(calls postinst $args)" = "add-shell /usr/bin/olm" ] ||
        fail "postinst $args: '$(calls postinst $args)', not add-shell /usr/bin/olm"
done
[ -z "$(calls postinst abort-upgrade 0.0.1)" ] || fail "postinst abort-upgrade: $(calls postinst abort-upgrade 0.0.1)"
for action in remove purge; do
    [ "$(calls postrm $action)" = "remove-shell /usr/bin/olm" ] ||
        fail "postrm $action: '$(calls postrm $action)', not remove-shell /usr/bin/olm"
done
for args in "upgrade 0.2.0" "failed-upgrade 0.0.1" "abort-install" "abort-upgrade 0.0.1" "disappear olm 0.2.0"; do
    [ -z "$(calls postrm $args)" ] || fail "postrm $args must keep the shell registered: $(calls postrm $args)"
done

# The packaged binary: stripped, the version built, the manual page renders.
dpkg-deb -x "$deb" "$work/root"
olm=$work/root/usr/bin/olm
readelf -S "$olm" | grep -q -e '\.symtab' -e '\.debug_' && fail "/usr/bin/olm is not stripped"
"$olm" --version | grep -q "^olm $version\( (commit [0-9a-f]*)\)\?\$" || fail "olm --version: $("$olm" --version)"
zcat "$work/root/usr/share/man/man1/olm.1.gz" | cmp -s - "$top/doc/olm.1" || fail "olm.1.gz is not doc/olm.1"

# Case tables, through the packaged binary (built with Debian's hardening flags).
for table in startup newcomers programs redirect heredoc realscripts robustness traps; do
    OLM=$olm OLM_CASE_FILE=$table.cases /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        "$top/tests/cases" >"$work/cases.log" 2>&1 || { cat "$work/cases.log"; fail "cases.$table fails with the packaged olm"; }
done
grep '^lintian:' "$work/make_deb.log" || true
echo "package $(basename "$deb") ok"
