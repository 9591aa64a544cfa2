#!/usr/bin/env bash
# Regenerates the example images with Debian's ImageMagick (6.9). A landscape is drawn once on
# a 680 x 520 canvas; two 640 x 480 windows of it, the second 24 pixels further right and 14
# lower, are the benchmark's pair (bench/data), and the same pair at half size is the example
# pair here. other.png is an unrelated abstract picture.
set -euo pipefail
cd "$(dirname "$0")"
im=/usr/bin/convert
bench=../bench/data

$im -size 680x520 gradient:'#6fa8dc-#dfefff' \
    -fill '#ffd966' -draw 'circle 560,90 560,140' \
    -fill '#6aa84f' -draw 'ellipse 160,470 320,150 180,360' \
    -fill '#38761d' -draw 'ellipse 520,500 300,170 180,360' \
    -fill '#b45f06' -draw 'rectangle 250,250 420,390' \
    -fill '#990000' -draw 'polygon 235,252 335,170 435,252' \
    -fill '#f3f3f3' -draw 'rectangle 280,280 325,325' -draw 'rectangle 350,280 395,325' \
    -fill '#5b3a1a' -draw 'rectangle 318,330 352,390' \
    -fill '#783f04' -draw 'rectangle 96,300 112,380' -draw 'rectangle 586,330 600,420' \
    -fill '#274e13' -draw 'circle 104,270 104,215' -draw 'circle 593,300 593,252' \
    -fill white -draw 'ellipse 150,90 70,26 0,360' -draw 'ellipse 200,110 60,22 0,360' \
    -blur 0x1 canvas.png
$im canvas.png -crop 640x480+0+0 +repage -strip PNG24:$bench/scene-640x480.png
$im canvas.png -crop 640x480+24+14 +repage -strip PNG24:$bench/scene-shifted-640x480.png
rm canvas.png
$im $bench/scene-640x480.png -resize 50% -strip PNG24:scene.png
$im $bench/scene-shifted-640x480.png -resize 50% -strip PNG24:scene-shifted.png

$im -size 320x240 xc:'#1c1c3c' \
    -fill '#e06666' -draw 'circle 90,100 90,45' \
    -fill '#76a5af' -draw 'rectangle 165,30 300,115' \
    -fill '#ffe599' -draw 'polygon 30,220 150,150 210,230' \
    -stroke '#b4a7d6' -strokewidth 5 -draw 'line 220,150 310,230' -draw 'line 220,230 310,150' \
    -blur 0x0.7 -strip PNG24:other.png
