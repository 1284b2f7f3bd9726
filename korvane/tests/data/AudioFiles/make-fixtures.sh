#!/bin/sh
# Makes the audio file fixtures and the 16-bit samples ffmpeg decodes from each (NAME.s16, raw little-endian).
set -e
cd "$(dirname "$0")"
src="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.1 -af volume=0.5"
ffmpeg -v error -y $src -c:a pcm_s16le pcm16.wav
ffmpeg -v error -y $src -c:a pcm_s24le pcm24.wav
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=0.05" -af "volume=0.5,aformat=channel_layouts=stereo" -c:a pcm_f32le float-stereo.wav
ffmpeg -v error -y $src -c:a pcm_alaw alaw.wav
ffmpeg -v error -y $src -c:a pcm_mulaw mulaw.wav
ffmpeg -v error -y $src -c:a adpcm_ima_wav ima-adpcm.wav
ffmpeg -v error -y $src -c:a adpcm_ms ms-adpcm.wav
ffmpeg -v error -y $src -c:a pcm_s16le wave64.w64
ffmpeg -v error -y $src -c:a pcm_s16le -rf64 always rf64.wav
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.2 -c:a libmp3lame -b:a 32k -id3v2_version 0 -write_xing 0 sine.mp3
ffmpeg -v error -y $src -c:a flac sine.flac
# The 16-bit file cut short: its header claims 800 frames, fewer are there.
head -c 644 pcm16.wav > truncated.wav
for f in pcm16.wav pcm24.wav float-stereo.wav alaw.wav mulaw.wav ima-adpcm.wav ms-adpcm.wav wave64.w64 rf64.wav; do
    ffmpeg -v error -y -i "$f" -f s16le -c:a pcm_s16le "${f%.*}.s16"
done
printf 'This is a text file, not audio.\n' > text.txt
