#!/bin/sh
# The main job on the bundled sample: makes the green and blue sample shots,
# renders every view of every effect, lays each effect's views out on a
# contact sheet, renders the whole stack with fxhost suggest's settings and
# scores the keyer's mattes against the true alpha.
# Usage: scripts/demo.sh [BUILD_DIR] [OUT_DIR]   (after the build; defaults build, out/sample)
set -eu
build=${1:-build}
out=${2:-out/sample}
fxhost=$build/bin/fxhost
fxsample=$build/bin/fxsample
for tool in "$fxhost" "$fxsample"; do
    if [ ! -x "$tool" ]; then
        echo "demo.sh: $tool is missing; build first (scripts/build.sh, or cmake --build $build)" >&2
        exit 1
    fi
done
mkdir -p "$out"

# render EFFECT INPUT OUTPUT VIEW [fxhost options...]
render() {
    effect=$1 input=$2 output=$3 view=$4
    shift 4
    "$fxhost" render "$effect" "$input" "$output" --quiet --set "View=$view" "$@"
}

# keyer INPUT OUTPUT VIEW [fxhost options...], with the settings for the raw
# shot: more transparency gain, a little clean-up and the lowest shadow noise
# level, so that the darker corners of the unevenly lit screen key out too.
keyer() {
    input=$1 output=$2 view=$3
    shift 3
    render Corvane "$input" "$output" "$view" --set "Backing Color=$backing" \
        --set "Shadow Noise=0" --set "BG Level Balance=75" --set "Clean Up=10" "$@"
}

# After Evenwall has evened out the screen much less gain is needed, which
# keeps more of the fine strands.
keyer_corrected() {
    render Corvane "$1" "$2" "$3" --set "Backing Color=$backing" --set "BG Level Balance=60"
}

# suggested OUTPUT VIEW LINE: the whole stack with the settings fxhost suggest
# printed (LINE, --set and --layer options quoted as for a shell).
suggested() {
    output=$1 view=$2 line=$3
    eval "set -- $line"
    "$fxhost" render Evenwall+Mottlex+Corvane "$shot" "$output" --quiet --set "Corvane:View=$view" "$@"
}

# sheet NAME VIEW... : a full-size contact sheet, and a half-size JPEG for the README.
sheet() {
    name=$1
    shift
    "$fxsample" contact-sheet "$d/${name}_sheet.png" "$@"
    "$fxsample" contact-sheet "$out/small/${screen}_$name.jpg" --scale 0.5 "$@"
}

slug() {
    echo "$1" | tr 'A-Z ' 'a-z_'
}

score() {
    "$fxsample" metrics "$1" "$2" --channel "${3:-red}"
}

"$fxsample" --out "$out" > /dev/null
mkdir -p "$out/small"

report=$out/matte_scores.txt
settings=$out/suggested_settings.txt
: > "$report"
: > "$settings"
for screen in green blue; do
    shot=$out/${screen}_shot.png
    plate=$out/${screen}_plate.png
    alpha=$out/${screen}_alpha.png
    d=$out/$screen
    mkdir -p "$d"

    # The screen colour as the host estimates it from the shot, once; the
    # other renders are given that colour.
    backing=$("$fxhost" render Corvane "$shot" "$d/corvane_foreground.png" --quiet \
        --set "Backing Color=auto" 2>&1 | sed -n 's/.*chose \([0-9]*,[0-9]*,[0-9]*\).*/\1/p')
    backing=${backing:-auto}
    echo "$screen screen: Backing Color $backing"

    for view in Foreground Matte Background Composite; do
        keyer "$shot" "$d/corvane_$(slug "$view").png" "$view"
    done
    for view in Foreground Matte "Filter Area" "Filtered Foreground"; do
        render Mottlex "$shot" "$d/mottlex_$(slug "$view").png" "$view" \
            --set "Backing Color=$backing" --set "Master Offset=12"
    done
    for view in Foreground Matte "Corrected Foreground"; do
        render Evenwall "$shot" "$d/evenwall_$(slug "$view").png" "$view" \
            --set "Backing Color=$backing" --layer "Correction Layer=$plate"
    done
    # The usual chains: key the corrected screen, and key the denoised one.
    keyer_corrected "$d/evenwall_corrected_foreground.png" "$d/evenwall_corvane_matte.png" Matte
    keyer_corrected "$d/evenwall_corrected_foreground.png" "$d/evenwall_corvane_composite.png" Composite
    keyer "$d/mottlex_filtered_foreground.png" "$d/mottlex_corvane_matte.png" Matte

    # The suggested stack: the settings fxhost suggest finds for the shot and
    # its plate, pasted into a render of Evenwall, Mottlex and Corvane.
    line=$("$fxhost" suggest "$shot" --plate "$plate" 2>/dev/null)
    printf '%s: fxhost render Evenwall+Mottlex+Corvane %s\n' "$screen" "$line" >> "$settings"
    suggested "$d/suggested_matte.png" Matte "$line"
    suggested "$d/suggested_composite.png" Composite "$line"

    sheet corvane "Foreground=$d/corvane_foreground.png" "Matte=$d/corvane_matte.png" \
        "Background=$d/corvane_background.png" "Composite=$d/corvane_composite.png"
    sheet mottlex "Foreground=$d/mottlex_foreground.png" "Matte=$d/mottlex_matte.png" \
        "Filter Area=$d/mottlex_filter_area.png" \
        "Filtered Foreground=$d/mottlex_filtered_foreground.png"
    sheet evenwall "Foreground=$d/evenwall_foreground.png" "Correction Layer=$plate" \
        "Matte=$d/evenwall_matte.png" "Corrected Foreground=$d/evenwall_corrected_foreground.png"
    sheet keyed "True alpha=$alpha" "Corvane Matte=$d/corvane_matte.png" \
        "Evenwall, then Corvane=$d/evenwall_corvane_matte.png" \
        "Evenwall, then Corvane Composite=$d/evenwall_corvane_composite.png"
    sheet suggested "True alpha=$alpha" "Suggested stack Matte=$d/suggested_matte.png" \
        "Suggested stack Composite=$d/suggested_composite.png"

    {
        printf '%-5s %-34s %s\n' "$screen" "Corvane Matte" "$(score "$d/corvane_matte.png" "$alpha")"
        printf '%-5s %-34s %s\n' "$screen" "Corvane Composite (alpha)" \
            "$(score "$d/corvane_composite.png" "$alpha" alpha)"
        printf '%-5s %-34s %s\n' "$screen" "Mottlex, then Corvane Matte" \
            "$(score "$d/mottlex_corvane_matte.png" "$alpha")"
        printf '%-5s %-34s %s\n' "$screen" "Evenwall, then Corvane Matte" \
            "$(score "$d/evenwall_corvane_matte.png" "$alpha")"
        printf '%-5s %-34s %s\n' "$screen" "Suggested stack Matte" "$(score "$d/suggested_matte.png" "$alpha")"
        printf '%-5s %-34s %s\n' "$screen" "Suggested stack Composite (alpha)" \
            "$(score "$d/suggested_composite.png" "$alpha" alpha)"
    } >> "$report"
done

echo "Views and contact sheets: $out/green, $out/blue (half size: $out/small)"
echo "Keyer matte against the true alpha (SAD in alpha units summed over $(
    sed -n 's/.*pixels=\([0-9]*\).*/\1/p' "$report" | head -n 1) pixels; MSE per pixel):"
sed 's/ pixels=[0-9]*//' "$report"
echo "The suggested stack's settings (fxhost suggest, from the shot and its plate): $settings"
