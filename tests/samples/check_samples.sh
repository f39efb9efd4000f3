#!/usr/bin/env bash
# check_samples.sh MAKE_SAMPLES PROGRAM SCRATCH
# Makes the harmless samples in a fresh directory under SCRATCH, runs PROGRAM
# on the directory, and checks that every sample was cleaned: the messages in
# the walk's order, the host (text) in the sample's place, the sample as its
# backup. Then makes the samples again in the same directory and checks that
# a second cleaning works as well (the old backups do not stop it).
set -euo pipefail
make_samples=$1 program=$2 scratch=$3
mkdir -p "$scratch"
dir=$(mktemp -d "$scratch/samples.XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
mkdir "$dir/tmp"
methods=(lzx mszip quantum stored)  # byte-wise name order, as the walk goes

expected="Processing ..."
for m in "${methods[@]}"; do
  f="$dir/samples/sample-$m.exe"
  expected+=$'\n'"Cleaning file $f"$'\n'"File $f cleaned, backup was saved as $f.org"
done

for round in 1 2; do
  "$make_samples" "$dir/samples" >/dev/null || fail "the sample maker failed (round $round)"
  declare -A before=()
  for m in "${methods[@]}"; do
    before[$m]=$(md5sum <"$dir/samples/sample-$m.exe")
  done
  out=$(TMP="$dir/tmp" "$program" "$dir/samples") || fail "the program exited with $?"
  body=$(tail -n +3 <<<"$out")
  [ "$body" = "$expected" ] || fail "round $round: the program printed:"$'\n'"$out"
  for m in "${methods[@]}"; do
    f="$dir/samples/sample-$m.exe"
    head -c 200 "$f" | grep -q "harmless sample host of KelvaroDurnapOCleaner ($m)" ||
      fail "round $round: $f does not hold its host"
    [ "$(md5sum <"$f.org")" = "${before[$m]}" ] || fail "round $round: $f.org is not the sample"
  done
  [ -z "$(ls -A "$dir/tmp")" ] || fail "round $round: files were left in TMP"
done
echo "samples checked: ${methods[*]}"
