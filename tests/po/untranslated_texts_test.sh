#!/usr/bin/env bash
# An English sentence handed straight to an error, a note or a message variable, without Tr(), in
# the code whose texts telvir-prog shows: it would stay English under a Russian locale, and the
# catalogue test cannot see it (xgettext gathers only marked texts). Texts that start with a
# Cyrillic letter are the station's own and are never translated, so they do not match.
#   untranslated_texts_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
sources=(cli/*.cpp port/*.cpp sim/*.cpp image/*.cpp journal/*.cpp core/whole_chip.cpp common/*.cpp)
# Error("..., refuse("..., fail(path, "..., note("..., error = "..., failure += std::string("...
calls='(Error|\brefuse|\bfail|\bfailDamaged|\bbad|\bnote|\blog|\bwarn)\((path_?, )?(std::string\()?"[A-Za-z][^"]* [a-z]'
assignments='\b(error|message|failure|refusal|ppdevMissing|directMissing|lastError_|msg|hint|result\.message|warning) \+?= (std::string\()?"[A-Za-z][^"]* [a-z]'
if hits=$(grep -nE "$calls|$assignments" "${sources[@]}"); then
  echo "English texts shown to the user without Tr() (mark them, then run the update-po target):"
  echo "$hits"
  exit 1
fi
echo "every message text in ${#sources[@]} files goes through Tr()"
