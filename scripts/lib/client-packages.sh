# Sourced by the server-install checks (scripts/stages/test-server-install, test-fresh-server):
# the Debian packages a machine that only runs the warehouse has no use for. The client's tools
# (Wine, MinGW, the browser the tests drive, the printer, the installer compiler, the X server)
# and the tests' own servers (Ceph, PostgreSQL, haproxy); a server may install PostgreSQL
# itself, but scripts/setup --server never does.
CLIENT_PACKAGES='^(wine.*|fonts-wine|.*mingw.*|nasm|nsis.*|chromium.*|python3-selenium|cups.*|libcups.*|printer-driver-.*|ghostscript|xvfb|xserver-.*|xdotool|x11-.*|imagemagick.*|scrot|ceph.*|radosgw|librados.*|postgresql(-[0-9]+)?|haproxy)(:.*)?$'

# The client packages among the names on standard input, on one line.
client_tools_in() { grep -E -x "$CLIENT_PACKAGES" | sort -u | tr '\n' ' '; }
