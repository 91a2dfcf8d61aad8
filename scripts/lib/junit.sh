# The report of a stage that makes its own checks: one JUnit case per check, in the form
# scripts/test counts (status="run" for a pass, a <failure> for a failure), each also printed as
# it is made. Set JUNIT_SUITE (the suite's name, also the cases' class) and REPORT (the file),
# then source it; it defines functions only.

CASES=()
xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

check() {  # $1: name, $2: 0 passes, $3: what was seen when it failed
  local name=$1 rc=$2 seen=${3:-}
  if [ "$rc" -eq 0 ]; then
    echo "  ok    $name"
    CASES+=("<testcase name=\"$name\" classname=\"$JUNIT_SUITE\" status=\"run\" time=\"0\"/>")
  else
    echo "  FAIL  $name: $seen"
    CASES+=("<testcase name=\"$name\" classname=\"$JUNIT_SUITE\" status=\"fail\" time=\"0\"><failure message=\"$(printf '%s' "$seen" | xml_escape)\"/></testcase>")
  fi
}

passes() { [ -z "$1" ]; echo $?; }  # for check's $2: a check passes when nothing was seen

write_report() {
  mkdir -p "$(dirname "$REPORT")"
  { echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"$JUNIT_SUITE\" tests=\"${#CASES[@]}\">"
    printf '%s\n' "${CASES[@]}"
    echo '</testsuite>'; } > "$REPORT"
}
