#!/usr/bin/env bash
# Renders the application's sounds with sox: the default call ringtone (a two-tone ring of 2 s), the message blip
# (150 ms), and the two chimes of the notifications, the message pop (a rising two-note chime) and the do-not-disturb
# notification (a falling one), as 16-bit mono WAV at 48000 Hz, into softphone_gui/Resources/Sounds.
# Usage: scripts/make-tones.sh
# Without dither and with sox's fixed seed the same commands always make the same bytes.
set -euo pipefail

folder="$(cd "$(dirname "$0")/.." && pwd)/softphone_gui/Resources/Sounds"
format=(-r 48000 -b 16 -c 1)
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One burst of the ring: 440 Hz and 480 Hz together, faded in and out over 10 ms.
burst() {
    sox -D -R -n "${format[@]}" "$scratch/$1" synth "$2" sine 440 sine mix 480 gain -14 fade q 0.01 "$2" 0.01
}
silence() {
    sox -D -R -n "${format[@]}" "$scratch/$1" trim 0 "$2"
}

# The ring: 0.4 s on, 0.2 s off, 0.4 s on, 1.0 s off.
burst on.wav 0.4
silence short.wav 0.2
silence long.wav 1.0
sox -D -R "$scratch/on.wav" "$scratch/short.wav" "$scratch/on.wav" "$scratch/long.wav" "${format[@]}" \
    "$folder/defaultRingtone.wav"

# The blip: a falling 1320 Hz to 880 Hz sweep.
sox -D -R -n "${format[@]}" "$folder/messageSend.wav" synth 0.15 sine 1320-880 gain -12 fade q 0.005 0.15 0.03

# A chime: two short notes, each fading out, the second after the first.
chime() {
    sox -D -R -n "${format[@]}" "$scratch/first.wav" synth 0.12 sine "$2" gain -14 fade q 0.005 0.12 0.08
    sox -D -R -n "${format[@]}" "$scratch/second.wav" synth 0.2 sine "$3" gain -14 fade q 0.005 0.2 0.15
    sox -D -R "$scratch/first.wav" "$scratch/second.wav" "${format[@]}" "$folder/$1"
}
chime messagePop.wav 880 1320
chime dnd_notification.wav 784 523
