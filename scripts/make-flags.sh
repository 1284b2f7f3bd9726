#!/usr/bin/env bash
# Makes the country picker's flag pictures: each country's 16x11 flag of Debian's famfamfam-flag-png (public domain)
# drawn at twice its size on a transparent 32x24 picture named "flag_<three-letter code in lower case>.png", and a
# plain grey one for a country the package has no flag of. Writes the pictures' resource file too and prints the codes
# that got the grey one. The results are committed, so the build needs neither the package nor ImageMagick.
# Usage: scripts/make-flags.sh PROGRAM, where PROGRAM is the built country_flag_codes (softphone_gui/tests), which
# prints the engine's two-letter and three-letter codes one pair a line.
set -euo pipefail
program="${1:?usage: scripts/make-flags.sh path/to/country_flag_codes}"
source_folder=/usr/share/flags/countries/16x11
resources="$(cd "$(dirname "$0")/../softphone_gui/Resources" && pwd)"
flags="$resources/Images/Flags"
[ -d "$source_folder" ] || { echo "install famfamfam-flag-png first" >&2; exit 1; }
rm -rf "$flags"
mkdir -p "$flags"
# No time stamps in the files, so that a new run writes the same bytes.
png=(-define png:exclude-chunks=date,time,tIME -strip)
# Several countries can share a three-letter code ("MO" and "CN" both name "CHN"): the one whose two letters stand in
# its three-letter code in order comes last and gives the picture, and the grey one is made only while no picture is
# there.
"$program" | awk '{ first = index($2, substr($1, 1, 1)); second = first ? index(substr($2, first + 1), substr($1, 2, 1)) : 0
                   print (second ? 1 : 0), $1, $2 }' | LC_ALL=C sort -s -k1,1n |
    while read -r _ two three; do
        target="$flags/flag_${three,,}.png"
        picture="$source_folder/${two,,}.png"
        if [ -f "$picture" ]; then
            convert "$picture" -filter point -resize 200% -background none -gravity center -extent 32x24 "${png[@]}" \
                "PNG32:$target"
        elif [ ! -f "$target" ]; then
            convert -size 32x22 xc:'#BDBDBD' -background none -gravity center -extent 32x24 "${png[@]}" \
                "PNG32:$target"
            echo "no flag: $two $three"
        fi
    done
{
    echo '<!DOCTYPE RCC>'
    echo '<!-- The country picker'"'"'s flags, made by scripts/make-flags.sh. -->'
    echo '<RCC version="1.0">'
    echo '    <qresource prefix="/Flags/Resources">'
    for file in $(cd "$resources" && ls Images/Flags/*.png | LC_ALL=C sort); do
        echo "        <file>$file</file>"
    done
    echo '    </qresource>'
    echo '</RCC>'
} >"$resources/flags.qrc"
