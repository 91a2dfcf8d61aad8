# A private CUPS scheduler with one default printer whose jobs land, as the bytes Wine's printer
# driver produced (PostScript), in a file. Nothing of the system's CUPS setup is touched: its own
# configuration, spool and socket live in a temporary folder. Source it; it defines functions.
#
#   start_test_printer   exports CUPS_SERVER (Wine's libcups then sees only this printer) and
#                        TIVOLEN_TEST_PRINT_OUTPUT (the output file as a Wine path, Z:\...),
#                        TIVOLEN_TEST_PRINT_FILE (the same as a Unix path)
#   stop_test_printer    ends the scheduler and removes the folder
# Runs as root (cupsd needs it); the printer appears in Wine at the next process start.

TEST_PRINTER_DIR=
TEST_PRINTER_PID=

start_test_printer() {
  TEST_PRINTER_DIR=$(mktemp -d /tmp/tivolen-cups.XXXXXX) || return 1
  local d=$TEST_PRINTER_DIR
  mkdir -p "$d"/{root,spool,tmp,state,cache,out,log,bin/backend}
  chmod 777 "$d/out" "$d/tmp"
  chmod 755 "$d"
  local sub
  for sub in filter cgi-bin daemon monitor notifier driver; do
    [ -e "/usr/lib/cups/$sub" ] && ln -sfn "/usr/lib/cups/$sub" "$d/bin/$sub"
  done
  # The backend: the job's bytes into the file named by the device address, renamed into
  # place when complete so a reader never sees half a job.
  cat > "$d/bin/backend/tivolenfile" <<'BACKEND'
#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct tivolenfile "Unknown" "Tivolen test file"'; exit 0; fi
out=${DEVICE_URI#tivolenfile:}
if [ -n "$6" ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi
chmod 644 "$out.part"
# The page as the user would keep it: a PDF beside the printer's own bytes.
if command -v ps2pdf >/dev/null 2>&1 && ps2pdf "$out.part" "$out.pdf.part" >/dev/null 2>&1; then
  chmod 644 "$out.pdf.part"
  mv "$out.pdf.part" "$out.pdf"
fi
mv "$out.part" "$out"
BACKEND
  chmod 755 "$d/bin/backend/tivolenfile"
  cat > "$d/root/cupsd.conf" <<CONF
Listen $d/cups.sock
LogLevel warn
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat > "$d/root/cups-files.conf" <<CONF
ServerRoot $d/root
RequestRoot $d/spool
TempDir $d/tmp
StateDir $d/state
CacheDir $d/cache
AccessLog $d/log/access_log
ErrorLog $d/log/error_log
PageLog $d/log/page_log
ServerBin $d/bin
DataDir /usr/share/cups
SystemGroup root
CONF
  /usr/sbin/cupsd -f -c "$d/root/cupsd.conf" -s "$d/root/cups-files.conf" >"$d/log/stdout" 2>&1 </dev/null &
  TEST_PRINTER_PID=$!
  export CUPS_SERVER=$d/cups.sock
  local i
  for i in $(seq 1 100); do [ -S "$CUPS_SERVER" ] && break; sleep 0.1; done
  lpadmin -p TivolenTest -E -v "tivolenfile:$d/out/page.prn" -m raw >/dev/null 2>&1 &&
    lpadmin -d TivolenTest >/dev/null 2>&1 || { echo "test printer could not be set up" >&2; return 1; }
  export TIVOLEN_TEST_PRINT_FILE=$d/out/page.prn
  export TIVOLEN_TEST_PRINT_OUTPUT="Z:${TIVOLEN_TEST_PRINT_FILE//\//\\}"
}

stop_test_printer() {
  if [ -n "$TEST_PRINTER_PID" ]; then
    kill "$TEST_PRINTER_PID" >/dev/null 2>&1 || true
    wait "$TEST_PRINTER_PID" >/dev/null 2>&1 || true
  fi
  [ -n "$TEST_PRINTER_DIR" ] && rm -rf "$TEST_PRINTER_DIR"
  TEST_PRINTER_PID= TEST_PRINTER_DIR=
  unset CUPS_SERVER TIVOLEN_TEST_PRINT_FILE TIVOLEN_TEST_PRINT_OUTPUT
}
