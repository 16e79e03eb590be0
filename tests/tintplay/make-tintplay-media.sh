#!/usr/bin/env bash
# Makes the audio files tintplay's tests play, with sox, lame, flac, oggenc and opusenc: every WAV
# shape, ADPCM WAVs, compressed files with tags, and a Unicode file name. Each has a full-scale square wave on its front left channel
# and silence on the others (mono: on its only channel). Usage: make-tintplay-media.sh DIR
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# square OUTPUT_OPTIONS... : three seconds at 44.1 kHz; the clipping to full scale is wanted.
square() {
  local out=${*: -1} channels=$1
  shift
  local remix=(1)
  for ((c = 2; c <= channels; c++)); do remix+=(0); done
  sox -V1 -D -r 44100 -c 1 -n -c "$channels" "${@}" synth 3 square 441 remix "${remix[@]}"
}

for c in 1 2 3 4 5 6 7 8; do square "$c" -b 16 -t wavpcm "pcm16-${c}ch.wav"; done
square 1 -r 11025 -b 8 -t wavpcm pcm8-mono.wav
square 2 -b 8 -t wavpcm pcm8-stereo.wav
square 2 -b 24 -t wavpcm pcm24.wav
square 2 -b 32 -e signed-integer -t wavpcm pcm32.wav
square 2 -b 32 -e floating-point -t wavpcm float32.wav
square 2 -b 64 -e floating-point -t wavpcm float64.wav
# sox writes WAVE_FORMAT_EXTENSIBLE itself for more than two channels or 16 bits.
square 2 -b 24 -t wav extensible-pcm24.wav
square 6 -b 16 -t wav extensible-pcm16-6ch.wav
square 6 -b 32 -e floating-point -t wav float32-6ch.wav
square 2 -b 16 -t wavpcm "Ünïcödé spaced ♫ 日本.wav"
# ADPCM, which the system's audio codecs (ACM) decode. IMA in mono: sox's stereo IMA encoder leaks
# the left channel into the right.
square 1 -e ima-adpcm -t wav ima-adpcm.wav
square 2 -e ms-adpcm -t wav ms-adpcm.wav

# Compressed, tagged: plain stereo (not joint) so the right channel stays silent.
lame --quiet -m s -b 192 --id3v2-only --id3v2-utf16 --tt "Café Déjà Vu" --ta "Zaz" --tl "Paris" \
  pcm16-2ch.wav tagged.mp3
flac --silent --tag="TITLE=Jävla Sladdar" --tag="ARTIST=Glasvegas" --tag="ALBUM=Euphoric" \
  -o tagged.flac pcm16-2ch.wav
oggenc --quiet -t "Ogg Lied" -a "Vorbisband" -l "Xiph" -o tagged.ogg pcm16-2ch.wav
opusenc --quiet --title "Opus Lied" --artist "Opusband" --album "Xiph" pcm16-2ch.wav tagged.opus
# An MP3 without tags: the property system's file, the one kind the reader does not know.
lame --quiet -m s -b 192 pcm16-2ch.wav untagged.mp3

# Titles beyond any ANSI code page, in both tag formats: Japanese, emoji (outside the BMP) and Hebrew;
# and a 300-character Japanese title, longer than the player's record holds. Twenty seconds each, so that
# a test reads them while they play; lame reads its arguments in the locale's character set.
cjk300=$(python3 -c 'print("夜" * 300)')
sox -V1 -D -r 22050 -c 1 -n -b 16 -t wavpcm twenty.wav synth 20 sine 441
n=0
for title in "夜のドライブ" "🔥 Fire Dance 💃" "שיר של יום" "$cjk300"; do
  n=$((n + 1))
  flac --silent --tag="TITLE=$title" --tag="ARTIST=Artist $n" -o "unicode-$n.flac" twenty.wav
  LC_ALL=C.UTF-8 lame --quiet -m s -b 128 --id3v2-only --id3v2-utf16 --tt "$title" --ta "Artist $n" \
    twenty.wav "unicode-$n.mp3"
done
