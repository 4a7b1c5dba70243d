#!/usr/bin/env bash
# Makes every sample the structure tests read into FOLDER, once for the whole test run (the
# tests find it through MARROWIND_STRUCTURE_SAMPLES). FOLDER/complete marks a finished set, so a
# set cut short by a failure is never taken for one.
#   make_all_samples.sh FOLDER
set -euo pipefail
folder=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$folder"
mkdir -p "$folder"
bash "$here/../catalogue/samples/make_samples.sh" "$folder" >/dev/null
bash "$here/make_archive_samples.sh" "$folder" >/dev/null
bash "$here/make_picture_samples.sh" "$folder" >/dev/null
touch "$folder/complete"
