#!/bin/sh
# Bytes the logs grow by in a minute of abuse from outside, on the real
# server: random bytes on a TCP input, bad datagrams on a UDP input, both at
# once for SECONDS (default 60). Usage: bench/run_abuse.sh BUILD_DIR [SECONDS]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-60}
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'kill $server 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
cp -r "$src/examples/demo/." "$dir/"
set_line() { sed -i "$2s/.*/$3/" "$dir/config/in/$1.txt"; }
tcp=$((40000 + $$ % 10000)); udp=$((tcp + 1))
set_line demo_studio 4 "$tcp"; set_line demo_studio 15 0
cp "$dir/config/in/demo_studio.txt" "$dir/config/in/demo_udp.txt"
set_line demo_udp 1 "UDP studio"; set_line demo_udp 4 "$udp"; set_line demo_udp 35 1
(cd "$dir" && QT_QPA_PLATFORM=offscreen exec "$build/ui/zelk_ip" 2>"$dir/stderr.txt") &
server=$!
sleep 3
python3 - "$tcp" "$udp" "$seconds" <<'PY'
import os, socket, sys, time, threading
tcp, udp, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
end = time.time() + seconds
sent = {"tcp": 0, "udp": 0}
def tcp_flood():
    while time.time() < end:
        try:
            s = socket.create_connection(("127.0.0.1", tcp), timeout=2)
            while time.time() < end:
                s.sendall(os.urandom(4096)); sent["tcp"] += 4096
        except OSError:
            time.sleep(0.01)
def udp_flood():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    while time.time() < end:
        d = b"\xfe" + os.urandom(30) + b"\xff"
        try:
            s.sendto(d, ("127.0.0.1", udp)); sent["udp"] += 1
        except OSError:
            pass
t = [threading.Thread(target=tcp_flood), threading.Thread(target=udp_flood)]
for x in t: x.start()
for x in t: x.join()
print("sent: %d TCP bytes, %d UDP datagrams in %d s" % (sent["tcp"], sent["udp"], seconds))
PY
sleep 3
echo "log bytes after $seconds s:"
find "$dir/log" -type f -printf '%s\t%P\n' | sort -k2
echo "lines per error log:"
for f in "$dir"/log/input/*.err.log; do printf '%s\t%s\n' "$(wc -l <"$f")" "$(basename "$f")"; done
cut -f4 "$dir"/log/input/*UECP_$tcp.err.log | sed "s/[0-9,]\{2,\}/N/g" | sort | uniq -c | sort -rn | head -12
