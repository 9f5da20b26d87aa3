#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The Wireshark dissector contrib/wireshark/qord.lua, checked with tshark on real exchanges:
# kelvo runs every kind of command against qord-sim under socket_wrapper, which writes the
# simulator's traffic (both directions, as TCP segments, as the simulator sent and read them) to
# a pcap file; tshark decodes it with the dissector, and the decoded field values are compared
# with what the fabric file holds. A check looks at the frames of one kelvo run: those of its
# simulator's capture to or from the run's own client address. (Not those stamped between its
# start and its end: socket_wrapper stamps a record when it writes it, after the real send, and
# under load the simulator may write its last reply after kelvo has exited.)
#
#   dissector_test.sh QORD_SIM KELVO SLEEPSHIM_LIB QORD_LUA
#
# tshark takes a second or two to start, so the pcap files are merged into one (each keeps its
# own interface id) and decoded in one run; the checks then read that run's table. The largest
# replies, written with text2pcap, are decoded in a run of their own, with the dissector loaded
# twice.
# Exits 77 (skipped) when tshark is not installed. Prints "N passed, N failed". With KEEP=1 in
# the environment the work directory, with its pcap files and decoded tables, is left in /tmp.
set -u

SIM=$1 KELVO=$2 NOSLEEP=$3 LUA=$4

if ! command -v tshark >/dev/null || ! command -v text2pcap >/dev/null ||
    ! command -v mergecap >/dev/null; then
    echo "tshark, text2pcap or mergecap not found; install tshark (Debian: tshark)"
    exit 77
fi
TAG=dissector_test
. "$(dirname "$0")/../support/wrapped.sh"
require_wrappers
make_workdir qw
mkdir "$dir/home"

# ---- tshark with the dissector under test, and none of the user's own configuration

ts() {
    HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config tshark -n -X "lua_script:$LUA" "$@" 2>>"$dir/tshark.err"
}

# A qord.lua that a plugin folder holds is loaded first, and the one under test would step aside.
if ! HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config tshark -G fields -X "lua_script:$LUA" 2>"$dir/load.err" |
    grep -q $'\tqord\.hw\.msgtype\t' || grep -q 'not loaded' "$dir/load.err"; then
    echo "dissector_test: tshark did not load $LUA:" >&2
    cat "$dir/load.err" >&2
    plugins=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
    [ -e "$plugins/qord.lua" ] && echo "dissector_test: $plugins/qord.lua is installed and takes the name qord" >&2
    exit 1
fi

# ---- checks, run once every capture is decoded

# The columns of the decoded table: these first, then every field that a check names. A check's
# condition is an awk expression over reply, answers, type (hw.msgtype), src, dst and x (the
# expert messages); only frames that qord decoded are looked at.
base=(frame.interface_id frame.time_epoch _ws.col.Protocol qord.reply qord.answers qord.hw.msgtype
    ip.src ip.dst _ws.expert.message)
wanted=()
pending=()
later() { pending+=("$(printf '%q ' "$@")"); }

# expect NAME RUN CONDITION "FIELD..." EXPECTED [off]: the values of the FIELDs, joined by '|',
# in every frame of the kelvo run RUN that meets CONDITION, frames joined by ';' (several
# occurrences of a field in one frame are joined by ','). With "off", as decoded without TCP
# reassembly.
expect() {
    # shellcheck disable=SC2206
    wanted+=($4)
    later check "$@"
}

# rows RUN CONDITION "FIELD..." [off]: the frames that meet the condition, one line each.
rows() {
    local run=$1 cond=$2 table=$dir/table pcap addr f proj=""
    [ "${4:-}" == off ] && table=$dir/table_off
    read -r pcap addr <<<"${capture_of[$run]:?no run $run}"
    for f in $3; do proj+="${proj:+ \"|\" }\$${column[$f]:?no column $f}"; done
    awk -F'\t' -v i="${pcap_index[$pcap]}" -v a="$addr" \
        "\$1 == i && (a == \"\" || \$7 == a || \$8 == a) && \$3 == \"QORD\" {
            reply = \$4; answers = \$5; type = \$6; src = \$7; dst = \$8; x = \$9
            if ($cond) print $proj }" "$table"
}

check() {
    local name=$1 cap=$2 cond=$3 flds=$4 want=$5 got
    got=$(rows "$cap" "$cond" "$flds" "${6:-}" | paste -sd';')
    if [ "$got" == "$want" ]; then
        pass
    else
        fail "$name: $cap, where $cond: $flds"
        echo "    expected: $want"
        echo "    got:      $got"
    fi
}

# thrice TEXT: the text three times, joined by ';' (kelvo's three attempts)
thrice() { printf '%s;%s;%s' "$1" "$1" "$1"; }

# ---- the simulator and kelvo, wrapped

wrap
export QOR_TRACE_FILE=off

# start_sim NAME FABRIC: the simulator, its traffic written to NAME.pcap.
pcaps=()
start_sim() {
    sim_pcap=$1
    pcaps+=("$1")
    SOCKET_WRAPPER_PCAP_FILE="$dir/$1.pcap" launch_sim --fabric "$2" --listen 127.0.0.1 \
        --listen 127.0.0.2
}

# run NAME STATUS KELVO_ARGS...: runs kelvo and notes its capture and client address, so that
# its frames can be found. Each run gets an address of its own, not used again in the merged
# capture: it tells the run's frames apart, and socket_wrapper numbers a process's ports from its
# pid and starts every connection at the same sequence number, so a port that a later run took
# again from the same address would look like the earlier connection to Wireshark. The wrapper
# has addresses 127.0.0.3 to 127.0.0.62 for them.
declare -A capture_of
runs=0
run() {
    local name=$1 want=$2 rc iface
    shift 2
    runs=$((runs + 1))
    iface=$((2 + runs))
    if [ "$iface" -gt 62 ]; then
        fail "$name: more than 60 kelvo runs; no client address of its own is left"
        return
    fi
    SOCKET_WRAPPER_DEFAULT_IFACE=$iface LD_PRELOAD="$LD_PRELOAD $NOSLEEP" \
        timeout 60 "$KELVO" "$@" >"$dir/$name.out" 2>"$dir/$name.err"
    rc=$?
    capture_of[$name]="$sim_pcap 127.0.0.$iface"
    if [ "$rc" -ne "$want" ]; then
        fail "$name: kelvo $*: expected status $want, got $rc"
        sed 's/^/    stderr: /' "$dir/$name.err"
    fi
}

# ---- the fabric: distinctive values, so that a field read at the wrong offset or in the
# wrong byte order shows

ts_image=t$(printf '%07d' $(($$ % 10000000)))
links=""
for i in $(seq 60); do
    links+="${links:+,}{\"from\": {\"frame\": $i, \"cage\": 2, \"chip\": $((i % 16)), \"port\": $((i % 8))},"
    links+=" \"to\": {\"frame\": $((100 + i)), \"cage\": 3, \"chip\": $(((i + 1) % 16)), \"port\": $(((i + 3) % 8))},"
    links+=" \"riser\": $((i % 4)), \"status\": $i, \"errbits\": $((i * 16))}"
done
cat >"$dir/fabric.json" <<EOF
{
  "version": "qord-sim 9.8.7\n",
  "frames": [
    {"frame": 1, "cages": [
      {"cage": 2, "chips": 8, "power": "on",
       "dca1": {"cur1": 258, "cur3": 772, "vol1": 1286, "vol3": 1800, "temp": 33},
       "dca2": {"cur1": 2314, "cur3": 2828, "vol1": 3342, "vol3": 3856, "temp": 34},
       "switch_temps": [41, 42, 43, 44],
       "attention": {"supported": true, "state": 1},
       "identify": {"supported": true, "indicators": [
         {"location": "U1.P1-C1", "ring": 0, "state": 0},
         {"location": "U1.P1-C2", "ring": 0, "state": 1},
         {"location": "U1.P2-C1", "ring": 3, "state": 2}]}}]},
    {"frame": 300, "cages": [{"cage": 7, "power": "off"}]}
  ],
  "links": [$links],
  "devices": [
    {"frame": 1, "cage": 2, "chip": 3, "type": "SMA", "network": 5, "plane": 1,
     "pid": "0x01020304", "plane_id": 7, "status": 9, "errbits": "0x80000001"},
    {"frame": 4095, "cage": 255, "chip": 0, "type": "NSB", "network": 7, "plane": 1,
     "pid": 0, "plane_id": 1, "status": 3, "errbits": 0},
    {"frame": 300, "cage": 7, "chip": 15, "type": "RISER", "pid": "0x2a", "plane_id": 1}
  ],
  "networks": [
    {"network": 2, "num_planes": 2, "plane_id": 0, "num_isbs": 4, "num_nsbs": 8, "num_endpoints": 16},
    {"network": 5, "num_planes": 1, "plane_id": 0, "num_isbs": 2, "num_nsbs": 2, "num_endpoints": 4},
    {"network": 2, "num_planes": 2, "plane_id": 1, "num_isbs": 4, "num_nsbs": 8, "num_endpoints": 16}
  ],
  "consoles": [
    {"ip": "127.0.0.1", "start": 1765500000, "start_usec": 250000, "version": "qord-9.8.7-6\n"},
    {"ip": "127.0.0.2", "start": -7, "start_usec": 5, "version": "abcdefghijklmnopqrstuvwxyz0123"}
  ],
  "cecs": [
    {"id": "1", "frame": 3, "cage": 1, "ucode": "20240115"},
    {"id": "2", "frame": -5, "cage": 2, "ucode": "ABCDEFGH"},
    {"id": "3", "frame": 4, "cage": 1, "ucode": "20231002", "state": "off"}
  ],
  "ucode_images": ["20240115", "$ts_image"],
  "diagnostics": [{"frame": 1, "cage": 2, "chip": 3, "port": 6, "test": "line", "result": 24}]
}
EOF

# ---- every command, answered in full

group_commands() {
    start_sim commands "$dir/fabric.json"

    run links 0 dump -l
    expect "link request" links 'reply == 0' \
        'qord.msgstart qord.msgopcode qord.msgstate qord.clientfd qord.hw.start qord.hw.msgtype qord.hw.length' \
        '0x12345678|1|0|-1|0xabababab|225|0'
    # 60 records are 1,750 bytes: more than one segment, reassembled into one reply.
    expect "link reply, reassembled" links 'reply == 1' \
        'qord.msgstate qord.hw.length qord.records qord.answers tcp.reassembled.length' \
        '2|60|60|225|1750'
    wanted+=(qord.link.lnk_id.frame qord.link.lnk_id.cage qord.link.lnk_id.chip qord.link.port
        qord.link.neighbor_id.frame qord.link.neighbor_id.cage qord.link.neighbor_id.chip
        qord.link.neighbor_port qord.link.riser qord.link.status qord.link.errbits)
    later check_link_ends
    # Without TCP reassembly each segment is shown alone; a reply that continues says so.
    expect "reassembly off" links 'reply == 1' '_ws.col.Info qord.records' \
        'Reply EXT_LINK_TABLE: 60 link records [continued]|60' off

    run devices 0 dump -d
    expect "device records" devices 'reply == 1' \
        'qord.records qord.device.dev_id qord.device.dev_id.frame qord.device.dev_id.cage qord.device.dev_id.chip qord.device.dev_id.type qord.device.dev_id.plane qord.device.dev_id.network qord.device.pid qord.device.status qord.device.errbits qord.device.plane_id' \
        '3|0xb1001023,0xf0fffff0,0x0712c07f|1,4095,300|2,255,7|3,0,15|1,0,7|1,1,0|5,7,0|0x01020304,0x00000000,0x0000002a|9,3,0|0x80000001,0x00000000,0x00000000|7,1,1'

    run networks 0 dump -n
    expect "network records" networks 'reply == 1' \
        'qord.hw.length qord.records qord.network.network qord.network.num_planes qord.network.plane_id qord.network.num_isbs qord.network.num_nsbs qord.network.num_endpoints' \
        '72|3|2,5,2|2,1,2|0,0,1|4,2,4|8,2,8|16,4,16'

    run consoles 0 dump -H
    expect "console list" consoles 'answers == 231' \
        'qord.hw.length qord.records qord.console.ip qord.console.start.sec qord.console.start.usec' \
        '24|2|127.0.0.1,127.0.0.2|1765500000,-7|250000,5'
    # Each console's daemon answers for itself; 30 bytes without a NUL are the whole text.
    expect "version texts" consoles 'answers == 241' 'ip.src qord.version' \
        '127.0.0.1|qord-9.8.7-6\n;127.0.0.2|abcdefghijklmnopqrstuvwxyz0123'

    run power_on 0 pwr -S 1 -f 300 -c 7
    expect "power on" power_on 1 \
        'qord.reply qord.hw.msgtype qord.hw.loc qord.hw.loc.frame qord.hw.loc.cage qord.rc' \
        '0|228|0x0012c070|300|7|;1|228|0x0012c070|300|7|0'
    run power_off 0 pwr -S 0 -f 300 -c 7
    expect "power off" power_off 'reply == 1' 'qord.answers qord.rc' '229|0'
    run power_nowhere 0 pwr -S 1 -f 9 -c 9
    expect "power on, no such board" power_nowhere 'reply == 1' 'qord.rc' '51'

    # The readings are big-endian: 258 is 01 02 on the wire.
    run environment 0 pwr -E -f 1 -c 2
    expect "power environment" environment 'reply == 1' \
        'qord.env.dca1_cur1 qord.env.dca2_cur1 qord.env.dca1_cur3 qord.env.dca2_cur3 qord.env.dca1_vol1 qord.env.dca2_vol1 qord.env.dca1_vol3 qord.env.dca2_vol3 qord.env.dca1_temp qord.env.dca2_temp qord.env.switch_temp1 qord.env.switch_temp2 qord.env.switch_temp3 qord.env.switch_temp4' \
        '258|2314|772|2828|1286|3342|1800|3856|33|34|41|42|43|44'
    run environment_nowhere 0 pwr -E -f 9 -c 9
    expect "power environment, no such board" environment_nowhere 'reply == 1' \
        'qord.hw.length qord.returncode qord.rc qord.env.dca1_cur1' '4|51|51|'

    # The console list, then the test on the other console, the master last.
    run diag 24 diag -t 1 -f 1 -c 2 -h 3 -p 6
    expect "diagnostic requests" diag 'reply == 0 && type == 233' \
        'ip.dst qord.diag.test qord.diag.port qord.hw.user2 qord.hw.loc.frame qord.hw.loc.cage qord.hw.loc.chip' \
        '127.0.0.2|1|6|6|1|2|3;127.0.0.1|1|6|6|1|2|3'
    expect "diagnostic replies" diag 'answers == 233' 'ip.src qord.rc' '127.0.0.2|24;127.0.0.1|24'

    # Every indicator command: request fields, then the reply's.
    local leds=(
        "IsSystemAttentionSupported||49|||0x00000001|"
        "GetSystemAttentionList||50|||0x00000001|"
        "SetSystemAttentionState|-S 2|51|0x02||0x00000000|0x02"
        "GetSystemAttentionState||52|||0x00000000|0x02"
        "IsIdentifySupported||53|||0x00000001|"
        "GetIdentifyList|-R 0|54||0|0x00000002|"
        "SetIdentifyState|-S 1 -L U1.P1-C2|55|0x01||0x00000000|0x01"
        "GetIdentifyState|-L U1.P2-C1|56|||0x00000000|0x02"
    )
    local row cmd opts type state ring status rstate
    for row in "${leds[@]}"; do
        IFS='|' read -r cmd opts type state ring status rstate <<<"$row"
        # shellcheck disable=SC2086
        run "led_$type" 0 led -C "$cmd" -f 1 -c 2 $opts
        expect "$cmd request" "led_$type" 'reply == 0' \
            'qord.hw.msgtype qord.led.command qord.hw.loc.frame qord.hw.loc.cage qord.led.state qord.led.ring' \
            "$type|$cmd|1|2|$state|$ring"
        expect "$cmd reply" "led_$type" 'reply == 1' 'qord.rc qord.led.status qord.led.state' \
            "0|$status|$rstate"
    done
    expect "location code sent" led_56 'reply == 0' 'qord.hw.length qord.led.location_code' \
        '30|U1.P2-C1'
    expect "location code list" led_54 'reply == 1' 'qord.hw.length qord.led.list' \
        '124|U1.P1-C1,U1.P1-C2'
    run led_unknown 0 led -C GetIdentifyState -f 1 -c 2 -L U0
    expect "indicator error reply" led_unknown 'reply == 1' 'qord.hw.length qord.rc qord.led.status' '4|51|'

    run levels 0 adptucode -P
    expect "microcode levels" levels 'reply == 1' \
        'qord.hw.length qord.records qord.ucode.frame qord.ucode.cage qord.ucode.timestamp' \
        '32|2|3,-5|1,2|20240115,ABCDEFGH'

    local img_dir=/var/vsk/correctiveservice/adapter
    [ -d "$img_dir" ] || made_dir=$img_dir
    if mkdir -p "$img_dir" 2>/dev/null && [ -w "$img_dir" ]; then
        made_image="$img_dir/$ts_image.ucode"
        echo image >"$made_image"
        run change 0 adptucode -D 1,2 -T "$ts_image"
        expect "microcode change" change 'reply == 0 && type == 242' \
            'ip.dst qord.hw.length qord.ucode.complexes qord.ucode.timestamp' \
            "127.0.0.1|$((3 + 1 + ${#ts_image} + 1))|1,2|$ts_image"
        expect "microcode change reply" change 'answers == 242' 'qord.rc' '0'
    else
        echo "note: $img_dir not writable; the microcode change request is not captured"
    fi

    run script 0 qor -s
    expect "script" script 1 'qord.reply qord.hw.msgtype qord.hw.length' '0|183|0;1|183|0'
    run internal 0 qor -I -w 1 -e 0 -y 3 -f 5 -c 2 -h 1 -p 4 -q 2 -r 1 -i 9
    expect "internal request" internal 'reply == 0' \
        'qord.hw.msgtype qord.hw.loc qord.hw.loc.network qord.hw.loc.plane qord.hw.loc.type qord.hw.loc.frame qord.hw.loc.cage qord.hw.loc.chip qord.internal.component qord.internal.read_write qord.internal.port qord.internal.ep_id' \
        '160|0x23005021|1|0|3|5|2|1|2|1|4|9'
    run exit 0 qor -k
    expect "exit" exit 1 'qord.reply qord.hw.msgtype qord.rc' '0|227|;1|227|0'
    wait "$sim_pid" # it stops by itself
    sim_pid=""

    # Two passes link every request to its reply, both ways.
    local req rsp
    req=$(ts -2 -r "$dir/commands.pcap" -Y 'qord.reply == 0' -T fields -e frame.number -e qord.response_in)
    rsp=$(ts -2 -r "$dir/commands.pcap" -Y 'qord.reply == 1' -T fields -e qord.request_in -e frame.number)
    if [ "$(wc -l <<<"$req")" -ge 20 ] && [ "$req" == "$(sort -n <<<"$rsp")" ]; then
        pass
    else
        fail "two passes: requests and their replies:"$'\n'"$req"$'\n'"replies and their requests:"$'\n'"$rsp"
    fi
}

# Records 1 and 60 of the link table, field by field.
check_link_ends() {
    local want1='1|2|1|1|101|3|2|4|1|1|0x00000010' want60='60|2|12|4|160|3|13|7|0|60|0x000003c0'
    local f got1="" got60="" line
    for f in lnk_id.frame lnk_id.cage lnk_id.chip port neighbor_id.frame neighbor_id.cage \
        neighbor_id.chip neighbor_port riser status errbits; do
        line=$(rows links 'reply == 1' "qord.link.$f")
        got1+="${got1:+|}$(cut -d, -f1 <<<"$line")"
        got60+="${got60:+|}$(cut -d, -f60 <<<"$line")"
    done
    if [ "$got1 $got60" == "$want1 $want60" ]; then
        pass
    else
        fail "link records 1 and 60: expected $want1 and $want60, got $got1 and $got60"
    fi
}

# ---- not ready, empty, a reply whose markers are wrong, and none at all

group_faults() {
    local ff
    ff=$(printf 'ff %.0s' $(seq 70))
    cat >"$dir/faults.json" <<EOF
{"db_ready": false,
 "faults": {"EXT_DEVICE_TABLE": {"empty": true}, "QR_SYS_SCRIPT": {"raw": "$ff"},
            "EXT_POWER_OFF": {"close_after": 0}}}
EOF
    start_sim faults "$dir/faults.json"
    run not_ready 52 dump -l
    expect "not ready" not_ready 'reply == 1' \
        '_ws.col.Info qord.hw.length qord.returncode qord.rc qord.records' \
        'Reply EXT_LINK_TABLE: not ready|4|52|52|'
    expect "not ready, marked" not_ready 'x ~ /Device database not ready/' 'qord.answers' '225'
    run not_ready_n 52 dump -n
    expect "network table not ready" not_ready_n 'x ~ /Device database not ready/' \
        'qord.hw.length qord.rc' '4|52'
    run empty 56 dump -d
    expect "empty table" empty 'x ~ /Empty table or list/' \
        'qord.hw.length qord.returncode _ws.col.Info' '0|56|Reply EXT_DEVICE_TABLE: empty'
    run empty_list 56 dump -H
    expect "empty console list" empty_list 'x ~ /Empty table or list/' 'qord.answers' '231'
    run empty_levels 0 adptucode -P
    expect "empty level list" empty_levels 'x ~ /Empty table or list/' 'qord.answers' '243'
    # Read as the reply to the request it answers; decoded, with both markers flagged.
    run bad_markers 0 qor -s
    expect "wrong markers" bad_markers 'reply == 1' \
        'qord.msgstart qord.hw.start qord.hw.msgtype qord.answers qord.hw.length _ws.expert.message' \
        '0xffffffff|0xffffffff|255|183|65535|Start token is 0xffffffff, not 0x12345678,Begin-of-packet marker is 0xffffffff, not 0xabababab'
    # Closed without a word, three times.
    run no_reply 50 pwr -S 0 -f 1 -c 2
    expect "no reply" no_reply 'x ~ /closed before the reply/' '_ws.col.Info qord.answers' \
        "$(thrice 'No reply to EXT_POWER_OFF (connection closed)|229')"
    stop_sim
}

# ---- replies cut short: the connection ends inside a header or a record

group_cuts() {
    # The fabric of group_commands with a cut on most replies; the console list only the first
    # three times, so that the commands that need it can go on.
    sed 's/^}$//' "$dir/fabric.json" >"$dir/cuts.json"
    cat >>"$dir/cuts.json" <<'EOF'
, "faults": {
  "EXT_LIST_VRX": {"close_after": 76, "times": 3},
  "EXT_RPM_VERSION": {"close_after": 85, "on": "127.0.0.2"},
  "EXT_LINK_TABLE": {"close_after": 84},
  "EXT_DEVICE_TABLE": {"close_after": 30},
  "EXT_POWER_ON": {"close_after": 72},
  "EXT_POWER_ENV": {"close_after": 80},
  "EXT_LINE_TEST": {"close_after": 70},
  "DCA_LEDLIST": {"close_after": 100},
  "DCA_LEDGETSTATE": {"close_after": 78},
  "EXT_LIST_UCODE": {"close_after": 90}
}}
EOF
    start_sim cuts "$dir/cuts.json"
    local cut='x ~ /bytes before the connection/'
    run cut_list 50 dump -H
    expect "console list cut" cut_list "$cut" '_ws.col.Info qord.console.ip qord.console.start.sec' \
        "$(thrice 'Reply EXT_LIST_VRX: 2 consoles [truncated: 76 of 94 bytes]|127.0.0.1|')"
    run cut_version 0 dump -H
    expect "version cut" cut_version "$cut" 'ip.src _ws.col.Info qord.version' \
        '127.0.0.2|Reply EXT_RPM_VERSION [truncated: 85 of 100 bytes]|'
    run cut_links 50 dump -l
    expect "link record cut" cut_links "$cut" \
        '_ws.col.Info qord.link.lnk_id.frame qord.link.port qord.link.neighbor_id.frame qord.link.neighbor_port' \
        "$(thrice 'Reply EXT_LINK_TABLE: 60 link records [truncated: 84 of 1750 bytes]|1|1|101|')"
    run cut_devices 50 dump -d
    expect "header cut" cut_devices "$cut" '_ws.col.Info qord.msgstart qord.hw.start' \
        "$(thrice 'Reply EXT_DEVICE_TABLE [truncated: 30 bytes]|0x12345678|')"
    run cut_power 50 pwr -S 1 -f 300 -c 7
    expect "return code cut" cut_power "$cut" '_ws.col.Info qord.rc' \
        "$(thrice 'Reply EXT_POWER_ON [truncated: 72 of 74 bytes]|')"
    run cut_env 50 pwr -E -f 1 -c 2
    expect "readings cut" cut_env "$cut" \
        '_ws.col.Info qord.env.dca1_cur1 qord.env.dca1_vol1 qord.env.dca2_vol1' \
        "$(thrice 'Reply EXT_POWER_ENV: environmentals [truncated: 80 of 92 bytes]|258|1286|')"
    run cut_diag 50 diag -t 1 -f 1 -c 2 -h 3 -p 6
    expect "diagnostic cut after the header" cut_diag "$cut && src == \"127.0.0.1\"" \
        '_ws.col.Info qord.hw.msgtype' \
        "$(thrice 'Reply EXT_LINE_TEST [truncated: 70 of 74 bytes]|233')"
    run cut_led_list 50 led -C GetIdentifyList -f 1 -c 2
    expect "location list cut" cut_led_list "$cut" '_ws.col.Info qord.led.status qord.led.list' \
        "$(thrice 'Reply DCA_LEDLIST [truncated: 100 of 194 bytes]|0x00000003|')"
    run cut_led_state 50 led -C GetIdentifyState -f 1 -c 2 -L U1.P2-C1
    expect "state byte cut" cut_led_state "$cut" '_ws.col.Info qord.led.status qord.led.state' \
        "$(thrice 'Reply DCA_LEDGETSTATE [truncated: 78 of 79 bytes]|0x00000000|')"
    run cut_levels 50 adptucode -P
    expect "level record cut" cut_levels "$cut" \
        '_ws.col.Info qord.ucode.frame qord.ucode.cage qord.ucode.timestamp' \
        "$(thrice 'Reply EXT_LIST_UCODE: 2 microcode levels [truncated: 90 of 102 bytes]|3,-5|1|20240115')"
    # Without TCP reassembly the reply is shown in its segments, and the reset says it stays cut.
    expect "cut, reassembly off" cut_levels "$cut" '_ws.col.Info' \
        "$(thrice 'Reply [truncated: 90 of 102 bytes]')" off
    stop_sim
}

# ---- bytes that are no frame at all: decoded as far as they go, never a Lua error

group_garbage() {
    # Random segments, every other one starting with a plausible header (random type and length),
    # each on a connection of its own so that it is read as the start of a frame: once sent to
    # the daemon's port, once from it (10.1.1.x). Then two requests made to be wrong (10.2.2.x):
    # a microcode change whose payload is not LIST|TIMESTAMP|, and one that announces more than
    # a frame holds. The IPv4 and TCP headers are written here, and text2pcap takes the text as
    # raw IP packets.
    awk 'function be(v, n,   s) { s = ""; while (n-- > 0) { s = sprintf(" %02x", v % 256) s; v = int(v / 256) }; return s }
    function le(v, n,   s) { s = ""; while (n-- > 0) { s = s sprintf(" %02x", v % 256); v = int(v / 256) }; return s }
    function packet(net, from, to, src, dst, payload) {
        printf "000000 45 00%s 00 00 40 00 40 06 00 00 0a %s %02x 0a %s %02x", be(40 + length(payload) / 3, 2), net, from, net, to
        printf "%s%s 00 00 00 01 00 00 00 00 50 18 7f ff 00 00 00 00%s\n", be(src, 2), be(dst, 2), payload
    }
    function header(type, len) {
        return le(305419896, 4) le(1, 2) le(0, 10) le(4294967295, 4) le(0, 20) \
            le(2880154539, 4) le(0, 2) le(len, 2) le(0, 18) le(type, 1) le(0, 3)
    }
    BEGIN {
        srand(9293)
        split("120 86 52 18", token, " ") # 0x12345678, little-endian
        for (p = 0; p < 60; p++) {
            n = 1 + int(rand() * 200)
            payload = ""
            for (i = 0; i < n; i++) {
                b = int(rand() * 256)
                if (p % 2 == 0 && i < 4) b = token[i + 1]
                if (p % 2 == 0 && i >= 40 && i < 44) b = 171 # 0xab
                if (p % 2 == 0 && i == 47) b = 0 # hw.length below 256
                if (p % 2 == 0 && i == 66) b = p % 4 == 0 ? 224 + int(rand() * 20) : 49 + int(rand() * 8)
                payload = payload sprintf(" %02x", b)
            }
            packet("01 01", 1, 2, 40000 + p, 9293, payload)
            packet("01 01", 2, 1, 9293, 40000 + p, payload)
        }
        packet("02 02", 1, 2, 41000, 9293, header(242, 5) " 61 62 63 64 65")
        packet("02 02", 1, 2, 41001, 9293, header(225, 5000) le(0, 10))
    }' >"$dir/garbage.txt"
    text2pcap -q -l 101 "$dir/garbage.txt" "$dir/garbage.pcap" >/dev/null 2>&1
    pcaps+=(garbage)
    capture_of[garbage]=garbage # every frame
    # (a segment may hold more than one frame)
    expect "garbage requests decoded" garbage 'reply ~ /^0/ && dst == "10.1.1.2"' '_ws.col.Protocol' \
        "$(printf 'QORD;%.0s' $(seq 60) | sed 's/;$//')" off
    expect "garbage replies decoded" garbage 'reply ~ /^1/' '_ws.col.Protocol' \
        "$(printf 'QORD;%.0s' $(seq 60) | sed 's/;$//')" off
    expect "change payload of another form" garbage 'dst == "10.2.2.2" && type == 242' \
        'qord.hw.length qord.payload qord.ucode.complexes _ws.expert.message' \
        '5|6162636465||Payload is not LIST|TIMESTAMP|'
    expect "payload longer than a frame" garbage 'dst == "10.2.2.2" && type == 225' \
        'qord.hw.length _ws.col.Info _ws.expert.message' \
        '5000|Request EXT_LINK_TABLE [continued]|hw.length 5000 exceeds the 4096-byte payload,Request ends after 80 of 5070 bytes in this segment; TCP reassembly is off' off
}

# ---- the largest replies, decoded with the dissector loaded twice

# Tables as large as a reply can hold: 65,535 link records, 65,535 device records, a network
# table of 65,535 bytes (2,730 records and 15 bytes), and a link table whose connection closes
# after 12,000 of its records. Records past the limit are summed up in one item, and a whole
# reply is not marked truncated. The IPv4 and TCP headers are written here, each connection with
# its own client port; record i holds values made from i, so that each record is told apart.
full_tables_capture() {
    awk 'function le(v, n,   s) { s = ""; while (n-- > 0) { s = s sprintf(" %02x", v % 256); v = int(v / 256) }; return s }
    function be(v, n,   s) { s = ""; while (n-- > 0) { s = sprintf(" %02x", v % 256) s; v = int(v / 256) }; return s }
    function header(type, len) {
        return le(305419896, 4) le(1, 2) le(2, 2) le(0, 8) le(4294967295, 4) le(0, 20) \
            le(2880154539, 4) le(0, 2) le(len, 2) le(0, 18) le(type, 1) le(0, 3)
    }
    function loc(frame, cage, chip, type, plane, network) {
        return le(((network * 2 + plane) * 16 + type) * 16777216 + frame * 4096 + cage * 16 + chip, 4)
    }
    function record(type, i) {
        if (type == 225)
            return loc(i % 4096, i * 3 % 256, i % 16, 0, 0, 0) le(i, 4) \
                loc((i + 100) % 4096, i * 5 % 256, (i + 1) % 16, 0, 0, 0) le(2 * i, 4) \
                le(i % 4, 1) " 00 00 00" le(i % 7, 4) le(16 * i, 4)
        if (type == 224)
            return loc(i % 4096, i % 256, i % 16, (i + 1) % 8, (i + 1) % 2, (i + 3) % 8) \
                le(65536 * i + 7, 4) le(i % 5, 4) le(2 * i, 4) le(i % 3, 4)
        return le(i % 8, 4) le(2, 4) le(i, 4) le(i % 50, 4) le(i % 30, 4) le(3 * i, 4)
    }
    # A segment of connection c from the client (dir 0) or the server, with n payload bytes.
    function segment(c, dir, flags, n) {
        printf "000000 45 00%s 00 00 40 00 40 06 00 00 0a 03 03 %02x 0a 03 03 %02x", be(40 + n, 2), 2 * c + 1 - dir, 2 * c + dir
        printf "%s%s%s%s 50 %s 7f ff 00 00 00 00\n", be(dir ? 9293 : 42000 + c, 2), be(dir ? 42000 + c : 9293, 2), be(seq[c, dir], 4), be(seq[c, !dir], 4), flags
        seq[c, dir] += n
        off = 40
    }
    function put(hex) { printf "%06x%s\n", off, hex; off += length(hex) / 3 }
    # A request for type, and a reply of hw.length len that holds n records, per to a segment,
    # and extra bytes after them; then the daemon closes the connection.
    function exchange(c, type, len, n, size, per, extra,   i, j, k) {
        seq[c, 0] = 1000; seq[c, 1] = 5000
        segment(c, 0, "18", 70); put(header(type, 0))
        segment(c, 1, "18", 70); put(header(type, len))
        for (i = 1; i <= n; i += per) {
            k = i + per - 1 > n ? n - i + 1 : per
            segment(c, 1, "18", k * size + (i + k > n ? extra : 0))
            for (j = i; j < i + k; j++) put(record(type, j))
            if (i + k > n && extra > 0) put(le(0, extra))
        }
        segment(c, 1, "11", 0)
    }
    BEGIN {
        exchange(1, 225, 65535, 65535, 28, 2000, 0)
        exchange(2, 224, 65535, 65535, 20, 3000, 0)
        exchange(3, 226, 65535, 2730, 24, 2000, 15)
        exchange(4, 225, 65535, 12000, 28, 2000, 0)
    }' >"$dir/full.txt"
    text2pcap -q -l 101 "$dir/full.txt" "$dir/full.pcap" >/dev/null 2>&1
}

# nth N: value N of each field of a line of fields joined by '|', each a list joined by ','.
nth() { awk -F'|' -v n="$1" '{ for (i = 1; i <= NF; i++) { split($i, v, ","); printf "%s%s", (i > 1 ? "|" : ""), v[n] } print "" }'; }

group_full_tables() {
    full_tables_capture
    # The kelvo package puts the dissector in a plugin folder; the README's recipe then loads it
    # once more with -X lua_script. Here the personal folder stands for the package's.
    local home=$dir/twice folder rc
    folder=$(HOME=$home XDG_CONFIG_HOME=$home/.config tshark -G folders 2>/dev/null |
        sed -n 's/^Personal Lua Plugins:[[:space:]]*//p')
    mkdir -p "$folder" && cp "$LUA" "$folder/"
    local link='qord.link.lnk_id.frame qord.link.lnk_id.cage qord.link.lnk_id.chip qord.link.port qord.link.neighbor_id.frame qord.link.neighbor_id.cage qord.link.neighbor_id.chip qord.link.neighbor_port qord.link.riser qord.link.status qord.link.errbits'
    local device='qord.device.dev_id.frame qord.device.dev_id.cage qord.device.dev_id.chip qord.device.dev_id.type qord.device.dev_id.plane qord.device.dev_id.network qord.device.pid qord.device.status qord.device.errbits qord.device.plane_id'
    local network='qord.network.network qord.network.num_planes qord.network.plane_id qord.network.num_isbs qord.network.num_nsbs qord.network.num_endpoints'
    local f args=()
    for f in _ws.col.Info qord.records qord.records.not_shown _ws.expert.message qord.trailing \
        $link $device $network; do
        args+=(-e "$f")
    done
    HOME=$home XDG_CONFIG_HOME=$home/.config tshark -n -X "lua_script:$LUA" -r "$dir/full.pcap" \
        -Y 'qord.reply == 1' -T fields -E separator='|' "${args[@]}" >"$dir/full.table" \
        2>"$dir/full.err"
    rc=$?
    if [ "$rc" -eq 0 ] && ! grep -v 'Running as user "root"' "$dir/full.err" | grep -q .; then
        pass
    else
        fail "dissector loaded from $folder and with -X lua_script: tshark exited $rc, saying:"
        sed 's/^/    /' "$dir/full.err"
    fi

    # Per reply: Info, the record count, the records not shown and the dissector's own expert
    # messages (not the TCP layer's).
    local got want
    got=$(cut -d'|' -f1-5 "$dir/full.table" | awk -F'|' -v OFS='|' '{
        n = split($4, m, ","); $4 = ""
        for (i = 1; i <= n; i++)
            if (m[i] ~ /not shown|items|Lua|[Dd]issector|truncated|ends after|ends inside/)
                $4 = $4 ($4 == "" ? "" : ",") m[i]
        print }')
    want="Reply EXT_LINK_TABLE: 65535 link records|65535|55535|Records 10001 to 65535 not shown (limit 10000)|
Reply EXT_DEVICE_TABLE: 65535 device records|65535|55535|Records 10001 to 65535 not shown (limit 10000)|
Reply EXT_NETWORK_TABLE: 2730 network records|2730|||000000000000000000000000000000
Reply EXT_LINK_TABLE: 65535 link records [truncated: 336070 of 1835050 bytes]|65535|55535|Records 10001 to 65535 not shown (limit 10000),Reply ends after 336070 of 1835050 bytes before the connection was closed|"
    if [ "$got" == "$want" ]; then
        pass
    else
        fail "the largest replies:"$'\n'"expected:"$'\n'"$want"$'\n'"got:"$'\n'"$got"
    fi

    # The first record, the last one shown in full, and how many are shown.
    local links devices networks
    links=$(sed -n 1p "$dir/full.table" | cut -d'|' -f6-16)
    devices=$(sed -n 2p "$dir/full.table" | cut -d'|' -f17-26)
    networks=$(sed -n 3p "$dir/full.table" | cut -d'|' -f27-32)
    got="$(nth 1 <<<"$links") $(nth 10000 <<<"$links") $(nth 10001 <<<"$links")
$(nth 1 <<<"$devices") $(nth 10000 <<<"$devices") $(nth 10001 <<<"$devices")
$(nth 1 <<<"$networks") $(nth 2730 <<<"$networks")"
    want="1|3|1|1|101|5|2|2|1|1|0x00000010 1808|48|0|10000|1908|80|1|20000|0|4|0x00027100 ||||||||||
1|1|1|2|0|4|0x00010007|1|0x00000002|1 1808|16|0|1|1|3|0x27100007|0|0x00004e20|1 |||||||||
1|2|1|1|1|3 2|2|2730|30|0|8190"
    if [ "$got" == "$want" ]; then
        pass
    else
        fail "records first and last shown:"$'\n'"expected:"$'\n'"$want"$'\n'"got:"$'\n'"$got"
    fi
}

group_commands
group_faults
group_cuts
group_garbage
group_full_tables

# ---- decode everything once, with and without TCP reassembly, then check

declare -A pcap_index column
files=()
for i in "${!pcaps[@]}"; do
    pcap_index[${pcaps[$i]}]=$i
    files+=("$dir/${pcaps[$i]}.pcap")
done
mergecap -I none -w "$dir/all.pcapng" "${files[@]}"
mapfile -t columns < <(printf '%s\n' "${base[@]}" "${wanted[@]}" | awk '!seen[$0]++')
args=()
for i in "${!columns[@]}"; do
    column[${columns[$i]}]=$((i + 1))
    args+=(-e "${columns[$i]}")
done
ts -r "$dir/all.pcapng" -T fields "${args[@]}" >"$dir/table"
ts -o tcp.desegment_tcp_streams:FALSE -r "$dir/all.pcapng" -T fields "${args[@]}" \
    >"$dir/table_off"

for c in "${pending[@]}"; do eval "$c"; done

# No frame made a Lua error or a dissector exception, and tshark said nothing.
bad=$(awk -F'\t' '$9 ~ /Lua Error|Malformed Packet|Exception/' "$dir/table" "$dir/table_off")
if [ -z "$bad" ]; then pass; else fail "Lua errors or exceptions:"$'\n'"$bad"; fi
if grep -v 'Running as user "root"' "$dir/tshark.err" | grep -q .; then
    fail "tshark wrote to standard error:"
    sort -u "$dir/tshark.err" | sed 's/^/    /'
else
    pass
fi

echo "wireshark: $passes passed, $fails failed"
[ "$fails" -eq 0 ]
