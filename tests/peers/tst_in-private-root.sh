#!/bin/sh
# The private root's wrapper (in-private-root, beside this script) starts its
# command without the application's package, whatever state the machine's
# package database has it in. Run by that wrapper itself (CTest), so that the
# "machine" here is a private root of its own, whose package database this
# script may change: for each state dpkg can have a package in, a small
# package of the application's name is put in it here (installed, its
# configuration files left, unpacked, half configured, half-installed and to
# be reinstalled, awaiting another package's triggers, installed with a prerm
# and a postrm that fail), then the wrapper runs a command that says what
# dpkg has there: nothing of the package, none of its files, nothing half
# done. What is set here stays as it was meanwhile.
# Exit 77: skipped (no private root here).
set -u
if [ -n "${RD_PRIVATE_ROOT_SKIP:-}" ]; then
    echo "SKIP: no private root: $RD_PRIVATE_ROOT_SKIP"
    exit 77
fi
# It changes the package database: only where it is the private root's
# (on the overlay), never the machine's own.
if [ "${RD_PRIVATE_ROOT:-}" != 1 ] || [ "$(findmnt -n -o FSTYPE --target /var/lib/dpkg)" != overlay ]; then
    echo "SKIP: changes the package database: runs only in a private root (in-private-root)"
    exit 77
fi
wrapper="$(cd "$(dirname "$0")" && pwd)/in-private-root"
package=vorlix-rovanta-dizidov
interest=rd-wrapper-interest
# The scripts of the package fail while a file of their name lies here.
failing=/etc/rd-wrapper-fail
files="/usr/share/rd-wrapper-test/installed.txt /etc/rd-wrapper-test/settings.conf /var/lib/$package"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work" "$failing"' EXIT

# The package (a configuration file, a file another package's trigger
# watches, every maintainer script) and the package interested in that file.
build() {
    name=$1
    root="$work/$name"
    mkdir -p "$root/DEBIAN"
    printf 'Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: tests <tests@localhost>\nDescription: %s\n' \
        "$name" "package of the private root's test" >"$root/DEBIAN/control"
    if [ "$name" = "$package" ]; then
        mkdir -p "$root/usr/share/rd-wrapper-test" "$root/etc/rd-wrapper-test" "$root/usr/share/rd-wrapper-trigger"
        echo installed >"$root/usr/share/rd-wrapper-test/installed.txt"
        echo setting >"$root/etc/rd-wrapper-test/settings.conf"
        echo watched >"$root/usr/share/rd-wrapper-trigger/watched.txt"
        echo /etc/rd-wrapper-test/settings.conf >"$root/DEBIAN/conffiles"
        for script in preinst postinst prerm postrm; do
            printf '#!/bin/sh\n[ ! -e %s/%s ] || exit 1\n' "$failing" "$script" >"$root/DEBIAN/$script"
            chmod 0755 "$root/DEBIAN/$script"
        done
        printf 'if [ "$1" = purge ]; then rm -rf /var/lib/%s; fi\n' "$package" >>"$root/DEBIAN/postrm"
    else
        echo "interest /usr/share/rd-wrapper-trigger" >"$root/DEBIAN/triggers"
    fi
    dpkg-deb --root-owner-group --build "$root" "$work/$name.deb" >/dev/null
}
build "$package" && build "$interest" || exit 1

fail_script() {
    mkdir -p "$failing" && : >"$failing/$1"
}
status() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null
}

result=0
for row in installed config-files unpacked half-configured half-installed triggers-awaited failing-prerm; do
    expected=$row
    [ "$row" != failing-prerm ] || expected=installed
    case "$row" in
        installed) dpkg -i "$work/$package.deb" ;;
        config-files) dpkg -i "$work/$package.deb" && dpkg -r "$package" ;;
        unpacked) dpkg --unpack "$work/$package.deb" ;;
        half-configured) fail_script postinst && dpkg -i "$work/$package.deb" ;;
        # An unpack cut off: the preinst failed, and so did the postrm that
        # should have undone it; the scripts work again afterwards.
        half-installed)
            fail_script preinst && fail_script postrm && ! dpkg -i "$work/$package.deb" && rm -rf "$failing" ;;
        triggers-awaited) dpkg -i "$work/$interest.deb" && dpkg -i --no-triggers "$work/$package.deb" ;;
        failing-prerm) dpkg -i "$work/$package.deb" && fail_script prerm && fail_script postrm ;;
    esac >"$work/setup.log" 2>&1
    mkdir -p "/var/lib/$package/run-0123456789abcdef"
    got=$(status "$package")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $row: the package could not be set so here (dpkg has it as \"$got\")"
        cat "$work/setup.log"
        result=1
        continue
    fi
    if [ "$row" = half-installed ] && ! dpkg-query -W -f='${db:Status-Eflag}' "$package" | grep -q reinstreq; then
        echo "FAIL: $row: dpkg does not say that the package must be reinstalled"
        result=1
    fi
    # What the wrapper's command finds: dpkg's state of the package, any of
    # its files, what dpkg's audit finds half done of the two packages.
    # shellcheck disable=SC2016
    found=$("$wrapper" /bin/sh -c '
        [ "${RD_PRIVATE_ROOT:-}" = 1 ] || echo "no private root: ${RD_PRIVATE_ROOT_SKIP:-}"
        state=$(dpkg-query -W -f="\${db:Status-Status}" "$1" 2>/dev/null)
        [ -z "$state" ] || [ "$state" = not-installed ] || echo "dpkg has it as \"$state\""
        for file in $3; do [ ! -e "$file" ] || echo "$file is there"; done
        dpkg --audit 2>&1 | grep -e "$1" -e "$2" || true' sh "$package" "$interest" "$files" 2>&1)
    code=$?
    if [ "$code" -ne 0 ] || [ -n "$found" ]; then
        echo "FAIL: $row: the wrapper ended with $code, its command found:"
        printf '%s\n' "$found"
        result=1
    else
        echo "PASS: $row: the command started without the package"
    fi
    got=$(status "$package")
    if [ "$got" != "$expected" ] || [ ! -d "/var/lib/$package/run-0123456789abcdef" ]; then
        echo "FAIL: $row: the package database outside the wrapper's private root changed (dpkg has it as \"$got\")"
        result=1
    fi
    # As the next row finds it: without both packages.
    rm -rf "$failing"
    dpkg --purge --force-remove-reinstreq --force-depends "$package" "$interest" >/dev/null 2>&1
    rm -rf "/var/lib/$package"
done
exit "$result"
