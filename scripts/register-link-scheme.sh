#!/usr/bin/env bash
# Makes the desktop hand tabulon:// links (the e-mail verification and password-reset links) to the
# application, for the current user only, or undoes it:
#
#   scripts/register-link-scheme.sh [PROGRAM]      register PROGRAM (default: build/app/tabulon)
#   scripts/register-link-scheme.sh --unregister   remove the registration
#
# It writes a hidden desktop entry to ${XDG_DATA_HOME:-~/.local/share}/applications and makes it the
# default handler of x-scheme-handler/tabulon in ${XDG_CONFIG_HOME:-~/.config}/mimeapps.list.
# Unregistering removes both, leaving other handlers alone. Nothing else runs this script: it
# changes the user's desktop settings.
set -euo pipefail

scheme=tabulon
entry_name=tabulon-links.desktop
mime_type=x-scheme-handler/$scheme
applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
entry=$applications/$entry_name
mimeapps=${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list

# The program as one quoted argument of an Exec key: the quoting rule puts a backslash before
# each of \ " ` $, the string rule then doubles every backslash, and % is written %%.
exec_argument() {
    local escaped
    escaped=$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
    printf '"%s"' "$escaped"
}

# Rewrites mimeapps.list through the awk program given, keeping everything else.
edit_mimeapps() {
    local program=$1
    mkdir -p "$(dirname "$mimeapps")"
    local temporary
    temporary=$(mktemp "$mimeapps.XXXXXX")
    if [[ -f $mimeapps ]]; then
        chmod --reference="$mimeapps" "$temporary"
        awk -v key="$mime_type" -v value="$entry_name" "$program" "$mimeapps" >"$temporary"
    else
        awk -v key="$mime_type" -v value="$entry_name" "$program" /dev/null >"$temporary"
    fi
    mv "$temporary" "$mimeapps"
}

refresh_cache() {
    if command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database "$applications" >/dev/null 2>&1 || true
    fi
}

# Our line in [Default Applications], replacing any other handler's.
set_default='
/^\[/ {
    if (inDefault && !done) { print key "=" value; done = 1 }
    inDefault = ($0 == "[Default Applications]")
    print
    next
}
inDefault && index($0, key "=") == 1 {
    if (!done) { print key "=" value; done = 1 }
    next
}
{ print }
END {
    if (!done) {
        if (!inDefault) print "[Default Applications]"
        print key "=" value
    }
}'

# Our line only; another handler set since stays.
remove_default='
/^\[/ { section = $0 }
section == "[Default Applications]" && $0 == key "=" value { next }
{ print }'

if [[ ${1:-} == --unregister ]]; then
    rm -f "$entry"
    if [[ -f $mimeapps ]]; then
        edit_mimeapps "$remove_default"
    fi
    refresh_cache
    echo "Removed the $scheme:// link handler."
    exit 0
fi

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${1:-$source_dir/build/app/tabulon}
if [[ ! -x $program || -d $program ]]; then
    echo "No executable program at $program (build it first, or name it)." >&2
    exit 1
fi
program=$(realpath "$program")
if [[ $program == *$'\n'* ]]; then
    echo "A program path with a line break cannot be registered." >&2
    exit 1
fi

mkdir -p "$applications"
cat >"$entry" <<EOF
[Desktop Entry]
Type=Application
Name=Tabulon
Comment=Opens Tabulon account links
Exec=$(exec_argument "$program") %u
MimeType=$mime_type;
NoDisplay=true
Terminal=false
EOF
edit_mimeapps "$set_default"
refresh_cache
echo "Registered $program for $scheme:// links."
