-- SPDX-License-Identifier: Apache-2.0
-- Wireshark dissector for the external interface of qord, the switch-fabric manager daemon,
-- on TCP port 9293: what kelvo sends and what qord (or qord-sim) answers.
--
--   tshark -X lua_script:qord.lua -r capture.pcap -Y qord -O qord
--   or copy this file to ~/.local/lib/wireshark/plugins/ (or the global plugin directory
--   that "tshark -G folders" names) and use the display filter "qord". Given with -X lua_script
--   while a plugin folder holds it too, the copy loaded first is used.
--
-- Every frame, request or reply, starts with the same 70-byte header: a 40-byte transfer part and
-- the 30-byte hardware header, all integers little-endian. A request is the header and
-- hw.length payload bytes. What follows a reply header depends on the request it answers, so
-- replies are matched to the requests of their TCP connection (first request, first reply) and
-- framed the way kelvo reads them:
--
--   EXT_LINK_TABLE, EXT_DEVICE_TABLE   hw.length records (28 or 20 bytes); 4 means "not ready"
--                                      (a 4-byte code follows) and 0 an empty table
--   EXT_NETWORK_TABLE                  hw.length bytes of 24-byte records; 4 is "not ready"
--   EXT_LIST_VRX, EXT_LIST_UCODE       hw.length bytes of 12- or 16-byte records; 0 is empty
--   EXT_RPM_VERSION                    30 bytes of version text
--   EXT_POWER_ENV                      22 bytes of readings (big-endian), or a 4-byte code when
--                                      hw.length is 4 and returncode is 51
--   DCA_ indicator requests (49-56)    a 4-byte code; when it is 0 a big-endian status word,
--                                      then a state byte (51, 52, 55, 56) or a 116-byte list (54)
--   exit, power on/off, diagnostics,
--   microcode change                   a 4-byte return code
--   QR_INTERNAL, QR_SYS_SCRIPT         the header alone
--
-- Replies that span TCP segments are reassembled by Wireshark's TCP layer. A reply (or request)
-- that its sender cut short never completes there, so the bytes of every connection are also
-- followed here, and at the FIN or RST that ends the stream the unfinished frame is decoded as
-- far as it goes and marked truncated.

-- Loaded once. The same file may come twice, from a plugin folder (where the kelvo package puts
-- it) and from -X lua_script; a second copy would fail on a second protocol named qord, so the
-- copy that comes later steps aside, and says so only when it differs from the one in use.
local this_file = debug.getinfo(1, "S").source:gsub("^@", "")
do
    local ok, loaded = pcall(Dissector.get, "qord")
    if ok and loaded then
        local function contents(path)
            local f = path and io.open(path, "rb")
            if not f then return nil end
            local s = f:read("*a")
            f:close()
            return s
        end
        local first = rawget(_G, "qord_dissector_file")
        local mine = contents(this_file)
        if not mine or mine ~= contents(first) then
            io.stderr:write(string.format("%s: not loaded: the qord dissector %s is in use\n",
                                          this_file, first and ("of " .. first) or "already loaded"))
        end
        return
    end
end
rawset(_G, "qord_dissector_file", this_file)

local HEADER_LEN = 70
local MAX_PAYLOAD = 4096
local MSG_START_TOKEN = 0x12345678
local HS_BOP = 0xABABABAB

local qord = Proto("qord", "qord daemon external interface")
qord.prefs.port = Pref.uint("TCP port", 9293, "TCP port of the daemon's external interface")
qord.prefs.records_shown = Pref.uint("Records shown in full", 10000,
    "The records of a reply shown field by field; the rest are summed up in one item. At most "
    .. "23,809 link or 41,666 device records are shown whatever this says: Wireshark gives up on "
    .. "a frame of more than 1,000,000 tree items")

---------------------------------------------------------------------------------------------
-- Names

local EXT_DEVICE_TABLE, EXT_LINK_TABLE, EXT_NETWORK_TABLE = 224, 225, 226
local EXT_QOR_EXIT, EXT_POWER_ON, EXT_POWER_OFF, EXT_POWER_ENV = 227, 228, 229, 230
local EXT_LIST_VRX, EXT_LINK_TEST, EXT_CANCEL_WRAP = 231, 232, 239
local EXT_RPM_VERSION, EXT_CHANGE_UCODE, EXT_LIST_UCODE = 241, 242, 243
local QR_INTERNAL, QR_SYS_SCRIPT = 160, 183
local DCA_ATTNSUPPORT, DCA_ATTNSETSTATE, DCA_ATTNGETSTATE = 49, 51, 52
local DCA_LEDLIST, DCA_LEDSETSTATE, DCA_LEDGETSTATE = 54, 55, 56
local FRAME_OR_CAGE_INVALID = 51

local msg_names = {
    [0] = "MSG_ILLEGAL",
    [1] = "HS_REGISTRATION", [2] = "HS_QUERYBPA", [3] = "HS_QUERYCSP", [4] = "HS_RAW",
    [5] = "HS_BPAUP", [6] = "HS_CSPUP", [7] = "HS_BPADOWN", [8] = "HS_CSPDOWN",
    [16] = "BPA_TYPEMODELSERIAL", [47] = "BPA_SETFRAME",
    [49] = "DCA_ATTNSUPPORT", [50] = "DCA_ATTNLIST", [51] = "DCA_ATTNSETSTATE",
    [52] = "DCA_ATTNGETSTATE", [53] = "DCA_LEDSUPPORT", [54] = "DCA_LEDLIST",
    [55] = "DCA_LEDSETSTATE", [56] = "DCA_LEDGETSTATE",
    [64] = "DCA_RISERINVENTORY", [77] = "DCA_READRISERI2C",
    [80] = "CSP_GETSMALINKINFO", [121] = "CSP_VERIFYLINKDATA",
    [160] = "QR_INTERNAL", [183] = "QR_SYS_SCRIPT", [190] = "QR_SMANOTUSED",
    [224] = "EXT_DEVICE_TABLE", [225] = "EXT_LINK_TABLE", [226] = "EXT_NETWORK_TABLE",
    [227] = "EXT_QOR_EXIT", [228] = "EXT_POWER_ON", [229] = "EXT_POWER_OFF",
    [230] = "EXT_POWER_ENV", [231] = "EXT_LIST_VRX", [232] = "EXT_LINK_TEST",
    [233] = "EXT_LINE_TEST", [234] = "EXT_TOOL_TEST", [235] = "EXT_CABLE_TEST",
    [236] = "EXT_ADAPTER_TEST", [237] = "EXT_RISER_TEST", [238] = "EXT_START_WRAP",
    [239] = "EXT_CANCEL_WRAP", [240] = "EXT_HW_INFO", [241] = "EXT_RPM_VERSION",
    [242] = "EXT_CHANGE_UCODE", [243] = "EXT_LIST_UCODE",
}

-- Codes without a name of their own still belong to a family.
local msg_families = {
    {16, 47, "BPA_ power-assembly command"},
    {64, 77, "DCA_ riser, scan-path, chassis or reset command"},
    {80, 121, "CSP_ service-processor command"},
    {128, 157, "asynchronous notification"},
    {160, 190, "QR_ daemon-internal message"},
}

local msgtype_vs = {}
for code = 0, 255 do
    local name = msg_names[code]
    if not name then
        for _, f in ipairs(msg_families) do
            if code >= f[1] and code <= f[2] then name = f[3] end
        end
    end
    msgtype_vs[code] = name
end

local function type_name(code) return msgtype_vs[code] or ("type " .. code) end

local msgstate_vs = {
    [0] = "MSG_INTERNAL", [1] = "MSG_REQUEST", [2] = "MSG_REPLY", [3] = "MSG_TRAN",
    [4] = "MSG_COMMIT", [5] = "MSG_ABORT", [16] = "MSG_REQBUSY", [32] = "MSG_TRANBUSY",
}

local rc_vs = {
    [0] = "success",
    [19] = "RC_DIAG_STATE_NOT_SET", [20] = "RC_DIAG_DEVDB_NOT_SET",
    [21] = "RC_DIAG_RISER_NOT_SEATED", [22] = "RC_DIAG_BIST_FAILED",
    [23] = "RC_DIAG_LINE_CONT_FAILED", [24] = "RC_DIAG_LINK_SYNC_ERROR",
    [25] = "RC_DIAG_WRAP_TEST_ERROR", [26] = "RC_DIAG_WRAP_PLUG_MISSING",
    [27] = "RC_DIAG_LINK_DISABLED", [28] = "RC_DIAG_WRAP_PLUG_INSTALLED",
    [50] = "QORD_SW_COMM_ERR", [51] = "FRAME_OR_CAGE_INVALID", [52] = "DB_NOT_READY",
    [53] = "FRAME_DOWN", [54] = "HDR_SW_COMM_ERR", [55] = "UCODE_FILE_NOT_EXIST",
    [56] = "DB_EMPTY",
}

local dev_type_vs = {
    [0] = "NSB", [1] = "SMA", [2] = "ISB", [3] = "BPA", [4] = "DCA", [5] = "CHASSIS",
    [6] = "BOARD", [7] = "RISER",
}

local diag_test_vs = {
    [0] = "Verify link test", [1] = "Line test", [2] = "Wrap tool assembly",
    [3] = "Wrap plug on cable", [4] = "Wrap plug on adapter", [5] = "Wrap riser card",
    [6] = "Start the wrap test", [7] = "Cancel the wrap test",
}

local queue_vs = {
    [0] = "OUTPUT_MSGQ", [1] = "INIT_MSGQ", [2] = "RECOV_MSGQ", [3] = "ROUTE_MSGQ",
    [4] = "DIAGS_MSGQ", [5] = "EXT_MSGQ",
}

local led_commands = {
    [49] = "IsSystemAttentionSupported", [50] = "GetSystemAttentionList",
    [51] = "SetSystemAttentionState", [52] = "GetSystemAttentionState",
    [53] = "IsIdentifySupported", [54] = "GetIdentifyList", [55] = "SetIdentifyState",
    [56] = "GetIdentifyState",
}

---------------------------------------------------------------------------------------------
-- Fields

local F = {}
local function field(key, f)
    F[key] = f
    return f
end

field("msgstart", ProtoField.uint32("qord.msgstart", "Start token", base.HEX))
field("msgopcode", ProtoField.int16("qord.msgopcode", "Opcode"))
field("msgstate", ProtoField.int16("qord.msgstate", "Message state", base.DEC, msgstate_vs))
field("tid", ProtoField.int32("qord.tid", "Transaction id"))
field("tseq", ProtoField.int16("qord.tseq", "Transaction sequence"))
field("tnum", ProtoField.int16("qord.tnum", "Transaction number"))
field("clientfd", ProtoField.int32("qord.clientfd", "Client descriptor"))
field("user1", ProtoField.int32("qord.user1", "User word 1"))
field("retry", ProtoField.int16("qord.retry", "Retry"))
field("busytry", ProtoField.int16("qord.busytry", "Busy retry"))
field("life_sec", ProtoField.int32("qord.life.sec", "Life, seconds"))
field("life_usec", ProtoField.int32("qord.life.usec", "Life, microseconds"))
field("returncode", ProtoField.int32("qord.returncode", "Return code", base.DEC, rc_vs))

field("hw_start", ProtoField.uint32("qord.hw.start", "Begin-of-packet marker", base.HEX))
field("hw_major", ProtoField.uint8("qord.hw.major", "Major"))
field("hw_minor", ProtoField.uint8("qord.hw.minor", "Minor"))
field("hw_length", ProtoField.uint16("qord.hw.length", "Length"))
field("hw_vport", ProtoField.uint32("qord.hw.vport", "Virtual port"))
field("hw_cageid", ProtoField.uint8("qord.hw.cageid", "Cage id"))
field("hw_reserved1", ProtoField.uint8("qord.hw.reserved1", "Reserved"))
field("hw_seqnum", ProtoField.uint32("qord.hw.seqnum", "Sequence number"))
field("hw_ip", ProtoField.uint32("qord.hw.ip", "IP word", base.HEX))
field("hw_msgtype", ProtoField.uint8("qord.hw.msgtype", "Message type", base.DEC, msgtype_vs))
field("hw_id", ProtoField.uint8("qord.hw.id", "Id"))
field("hw_user1", ProtoField.uint8("qord.hw.user1", "User byte 1"))
field("hw_user2", ProtoField.uint8("qord.hw.user2", "User byte 2"))

-- A location word: six bit fields counted from the least significant bit.
local LOC_BITS = {
    {"frame", "Frame", 0x00FFF000}, {"cage", "Cage (uid)", 0x00000FF0},
    {"chip", "Chip", 0x0000000F}, {"type", "Type", 0x0F000000, dev_type_vs},
    {"plane", "Plane", 0x10000000}, {"network", "Network", 0xE0000000},
}
local function loc_fields(abbr, name)
    local fs = {word = field(abbr, ProtoField.uint32(abbr, name, base.HEX))}
    for _, b in ipairs(LOC_BITS) do
        local a = abbr .. "." .. b[1]
        fs[#fs + 1] = field(a, ProtoField.uint32(a, b[2], base.DEC, b[4], b[3]))
    end
    return fs
end
local LOC_HW = loc_fields("qord.hw.loc", "Location")
local LOC_LINK = loc_fields("qord.link.lnk_id", "Near end")
local LOC_NEIGHBOR = loc_fields("qord.link.neighbor_id", "Far end")
local LOC_DEV = loc_fields("qord.device.dev_id", "Device location")

field("reply", ProtoField.bool("qord.reply", "Direction", base.NONE, {"Reply", "Request"}))
field("request_in", ProtoField.framenum("qord.request_in", "Request in frame", base.NONE,
                                         frametype.REQUEST))
field("response_in", ProtoField.framenum("qord.response_in", "Reply in frame", base.NONE,
                                          frametype.RESPONSE))
field("answers", ProtoField.uint8("qord.answers", "Answers request type", base.DEC, msgtype_vs))
field("payload", ProtoField.bytes("qord.payload", "Payload"))
field("trailing", ProtoField.bytes("qord.trailing", "Bytes after the last whole record"))
field("records", ProtoField.uint32("qord.records", "Records"))
field("not_shown", ProtoField.uint32("qord.records.not_shown", "Records not shown"))
field("rc", ProtoField.int32("qord.rc", "Return code", base.DEC, rc_vs))

field("link_port", ProtoField.uint32("qord.link.port", "Port"))
field("link_neighbor_port", ProtoField.uint32("qord.link.neighbor_port", "Far-end port"))
field("link_riser", ProtoField.uint8("qord.link.riser", "Riser"))
field("link_pad", ProtoField.bytes("qord.link.padding", "Padding"))
field("link_status", ProtoField.uint32("qord.link.status", "Status"))
field("link_errbits", ProtoField.uint32("qord.link.errbits", "Error bits", base.HEX))

field("dev_pid", ProtoField.uint32("qord.device.pid", "Identifier word", base.HEX))
field("dev_status", ProtoField.uint32("qord.device.status", "Status"))
field("dev_errbits", ProtoField.uint32("qord.device.errbits", "Error bits", base.HEX))
field("dev_plane_id", ProtoField.uint32("qord.device.plane_id", "Plane id"))

field("net_network", ProtoField.uint32("qord.network.network", "Network"))
field("net_num_planes", ProtoField.uint32("qord.network.num_planes", "Planes"))
field("net_plane_id", ProtoField.uint32("qord.network.plane_id", "Plane id"))
field("net_num_isbs", ProtoField.uint32("qord.network.num_isbs", "ISBs"))
field("net_num_nsbs", ProtoField.uint32("qord.network.num_nsbs", "NSBs"))
field("net_num_endpoints", ProtoField.uint32("qord.network.num_endpoints", "Endpoints"))

field("console_ip", ProtoField.ipv4("qord.console.ip", "Address"))
field("console_sec", ProtoField.int32("qord.console.start.sec", "Registered, seconds"))
field("console_usec", ProtoField.int32("qord.console.start.usec", "Registered, microseconds"))
field("version", ProtoField.string("qord.version", "Version text"))

local ENV = {
    {"dca1_cur1", "DCA1_cur1", 2}, {"dca2_cur1", "DCA2_cur1", 2},
    {"dca1_cur3", "DCA1_cur3", 2}, {"dca2_cur3", "DCA2_cur3", 2},
    {"dca1_vol1", "DCA1_vol1", 2}, {"dca2_vol1", "DCA2_vol1", 2},
    {"dca1_vol3", "DCA1_vol3", 2}, {"dca2_vol3", "DCA2_vol3", 2},
    {"dca1_temp", "DCA1_temp", 1}, {"dca2_temp", "DCA2_temp", 1},
    {"switch_temp1", "switch_temp1", 1}, {"switch_temp2", "switch_temp2", 1},
    {"switch_temp3", "switch_temp3", 1}, {"switch_temp4", "switch_temp4", 1},
}
for _, e in ipairs(ENV) do
    local make = e[3] == 2 and ProtoField.uint16 or ProtoField.uint8
    e.field = field("env_" .. e[1], make("qord.env." .. e[1], e[2]))
end

field("diag_test", ProtoField.uint8("qord.diag.test", "Test", base.DEC, diag_test_vs))
field("diag_port", ProtoField.uint8("qord.diag.port", "Port"))
field("int_component", ProtoField.uint8("qord.internal.component", "Component (queue)", base.DEC,
                                        queue_vs))
field("int_rw", ProtoField.uint8("qord.internal.read_write", "Read/write", base.DEC,
                                 {[0] = "READ", [1] = "WRITE"}))
field("int_port", ProtoField.uint8("qord.internal.port", "Port"))
field("int_ep", ProtoField.uint32("qord.internal.ep_id", "End-point id"))

field("led_command", ProtoField.string("qord.led.command", "Indicator command"))
field("led_location", ProtoField.string("qord.led.location_code", "Location code"))
field("led_ring", ProtoField.uint8("qord.led.ring", "Ring select"))
field("led_status", ProtoField.uint32("qord.led.status", "Status", base.HEX))
field("led_state", ProtoField.uint8("qord.led.state", "State", base.HEX))
field("led_list", ProtoField.string("qord.led.list", "Location code list"))

field("ucode_complexes", ProtoField.string("qord.ucode.complexes", "Complexes"))
field("ucode_timestamp", ProtoField.string("qord.ucode.timestamp", "Microcode timestamp"))
field("ucode_frame", ProtoField.int32("qord.ucode.frame", "Frame"))
field("ucode_cage", ProtoField.int32("qord.ucode.cage", "Cage"))

local plist = {}
for _, f in pairs(F) do plist[#plist + 1] = f end
qord.fields = plist

local E = {
    truncated = ProtoExpert.new("qord.expert.truncated", "Frame truncated",
                                expert.group.MALFORMED, expert.severity.ERROR),
    bad_marker = ProtoExpert.new("qord.expert.bad_marker", "Frame marker is wrong",
                                 expert.group.MALFORMED, expert.severity.WARN),
    oversized = ProtoExpert.new("qord.expert.oversized", "Payload exceeds the frame",
                                expert.group.MALFORMED, expert.severity.WARN),
    bad_payload = ProtoExpert.new("qord.expert.bad_payload", "Payload is not LIST|TIMESTAMP|",
                                  expert.group.MALFORMED, expert.severity.WARN),
    not_ready = ProtoExpert.new("qord.expert.not_ready", "Device database not ready",
                                expert.group.RESPONSE_CODE, expert.severity.NOTE),
    empty = ProtoExpert.new("qord.expert.empty", "Empty table or list",
                            expert.group.RESPONSE_CODE, expert.severity.NOTE),
    no_reply = ProtoExpert.new("qord.expert.no_reply", "Connection closed without a reply",
                               expert.group.SEQUENCE, expert.severity.WARN),
    continued = ProtoExpert.new("qord.expert.continued", "Frame continues in later segments",
                                expert.group.REASSEMBLE, expert.severity.NOTE),
    not_shown = ProtoExpert.new("qord.expert.not_shown", "Records not shown",
                                expert.group.UNDECODED, expert.severity.NOTE),
}
qord.experts = {E.truncated, E.bad_marker, E.oversized, E.bad_payload, E.not_ready, E.empty,
                E.no_reply, E.continued, E.not_shown}

---------------------------------------------------------------------------------------------
-- Reading what is there: every item goes through a reader, which stops at the end of the
-- captured bytes instead of raising an error, and remembers that it did.

local Reader = {}
Reader.__index = Reader

-- Fields of a location word (bits counted from the least significant): chip 0-3, cage 4-11,
-- frame 12-23, type 24-27.
local function bits(w, shift, width) return math.floor(w / 2 ^ shift) % 2 ^ width end
local function loc_chip(w) return bits(w, 0, 4) end
local function loc_cage(w) return bits(w, 4, 8) end
local function loc_frame(w) return bits(w, 12, 12) end
local function loc_type(w) return bits(w, 24, 4) end

local function reader(tvb) return setmetatable({tvb = tvb, off = 0, short = false}, Reader) end

function Reader:left() return self.tvb:len() - self.off end

function Reader:take(n)
    if self.short then return nil end
    if self.off + n > self.tvb:len() then
        self.short = true
        return nil
    end
    local r = self.tvb(self.off, n)
    self.off = self.off + n
    return r
end

-- Adds a little-endian integer item and returns its value (nil once the bytes run out).
function Reader:le(tree, f, n, signed)
    local r = self:take(n)
    if not r then return nil end
    tree:add_le(f, r)
    if signed then return r:le_int() end
    return r:le_uint()
end

function Reader:be(tree, f, n)
    local r = self:take(n)
    if not r then return nil end
    tree:add(f, r)
    return r:uint()
end

-- Text that ends at its first NUL or fills the field. Bytes outside printable ASCII are shown
-- as escapes, so that what a daemon sends is seen exactly.
local function printable(s)
    local z = s:find("\0", 1, true)
    if z then s = s:sub(1, z - 1) end
    return (s:gsub("[^\32-\126]", function(c)
        if c == "\n" then return "\\n" end
        if c == "\t" then return "\\t" end
        if c == "\r" then return "\\r" end
        return string.format("\\x%02x", c:byte())
    end))
end

function Reader:text(tree, f, n)
    local r = self:take(n)
    if not r then return nil end
    local s = printable(r:raw())
    tree:add(f, r, s)
    return s
end

-- Adds a location word with its six fields; returns the word.
function Reader:loc(tree, fs)
    local r = self:take(4)
    if not r then return nil end
    local w = r:le_uint()
    local t = tree:add_le(fs.word, r)
    for _, f in ipairs(fs) do t:add_le(f, r) end
    t:append_text(string.format(" (frame %d, cage %d, chip %d)", loc_frame(w), loc_cage(w),
                                loc_chip(w)))
    return w
end

---------------------------------------------------------------------------------------------
-- Framing

local function is_diag(t) return t >= EXT_LINK_TEST and t <= EXT_CANCEL_WRAP end
local function is_led(t) return t >= DCA_ATTNSUPPORT and t <= DCA_LEDGETSTATE end
local function led_has_state(t)
    return t == DCA_ATTNSETSTATE or t == DCA_ATTNGETSTATE or t == DCA_LEDSETSTATE
        or t == DCA_LEDGETSTATE
end

local LINK_SIZE, DEVICE_SIZE, NETWORK_SIZE, CONSOLE_SIZE, UCODE_SIZE = 28, 20, 24, 12, 16
local VERSION_SIZE, ENV_SIZE, LOCATION_SIZE, LIST_SIZE = 30, 22, 30, 116

local fixed_reply = {
    [EXT_QOR_EXIT] = 4, [EXT_POWER_ON] = 4, [EXT_POWER_OFF] = 4, [EXT_CHANGE_UCODE] = 4,
    [EXT_RPM_VERSION] = VERSION_SIZE, [QR_INTERNAL] = 0, [QR_SYS_SCRIPT] = 0,
}

-- Little-endian integers in a string of wire bytes; o counts from 0.
local function le(s, o, n)
    local v = 0
    for i = n, 1, -1 do v = v * 256 + s:byte(o + i) end
    return v
end
local function le_int32(s, o)
    local v = le(s, o, 4)
    if v >= 2 ^ 31 then v = v - 2 ^ 32 end
    return v
end

-- The frame length needs at most this many leading bytes: the header and, for the indicator
-- replies, the return code after it.
local FRAMING_LEN = HEADER_LEN + 4

-- The bytes of a reply to a request of type t that follow its header, given the leading bytes
-- of the reply (a string). Returns nil and the number of bytes needed, when there are fewer.
local function reply_body_len(t, head)
    local length = le(head, 46, 2)
    if t == EXT_LINK_TABLE or t == EXT_DEVICE_TABLE then
        if length == 0 or length == 4 then return length end
        return length * (t == EXT_LINK_TABLE and LINK_SIZE or DEVICE_SIZE)
    end
    if fixed_reply[t] then return fixed_reply[t] end
    if is_diag(t) then return 4 end
    if t == EXT_POWER_ENV then
        if length == 4 and le_int32(head, 36) == FRAME_OR_CAGE_INVALID then return 4 end
        return ENV_SIZE
    end
    if is_led(t) then
        if #head < HEADER_LEN + 4 then return nil, HEADER_LEN + 4 end
        if le_int32(head, HEADER_LEN) ~= 0 then return 4 end
        if t == DCA_LEDLIST then return 8 + LIST_SIZE end
        if led_has_state(t) then return 9 end
        return 8
    end
    return length -- tables and lists counted in bytes, and types kelvo does not send
end

-- The whole length of the frame that begins with the bytes head (a string; only the first
-- FRAMING_LEN are looked at), or nil and the number of bytes needed to know it. A reply is
-- read as the answer to a request of type t, or of its own type when t is nil.
local function pdu_len(head, is_reply, t)
    if #head < HEADER_LEN then return nil, HEADER_LEN end
    if not is_reply then return HEADER_LEN + le(head, 46, 2) end
    local body, need = reply_body_len(t or head:byte(67), head)
    if not body then return nil, need end
    return HEADER_LEN + body
end

---------------------------------------------------------------------------------------------
-- Decoding

local function add_header(rd, tree)
    local h = {}
    local t = tree:add(rd.tvb(0, math.min(HEADER_LEN, rd.tvb:len())), "Header")
    h.msgstart = rd:le(t, F.msgstart, 4)
    rd:le(t, F.msgopcode, 2, true)
    rd:le(t, F.msgstate, 2, true)
    rd:le(t, F.tid, 4, true)
    rd:le(t, F.tseq, 2, true)
    rd:le(t, F.tnum, 2, true)
    rd:le(t, F.clientfd, 4, true)
    rd:le(t, F.user1, 4, true)
    rd:le(t, F.retry, 2, true)
    rd:le(t, F.busytry, 2, true)
    rd:le(t, F.life_sec, 4, true)
    rd:le(t, F.life_usec, 4, true)
    h.returncode = rd:le(t, F.returncode, 4, true)
    local hwt = t
    if rd:left() > 0 then
        hwt = t:add(rd.tvb(rd.off, math.min(HEADER_LEN - rd.off, rd:left())), "Hardware header")
    end
    h.hw_start = rd:le(hwt, F.hw_start, 4)
    rd:le(hwt, F.hw_major, 1)
    rd:le(hwt, F.hw_minor, 1)
    h.length = rd:le(hwt, F.hw_length, 2)
    h.vport = rd:le(hwt, F.hw_vport, 4)
    rd:le(hwt, F.hw_cageid, 1)
    rd:le(hwt, F.hw_reserved1, 1)
    rd:le(hwt, F.hw_seqnum, 4)
    h.loc = rd:loc(hwt, LOC_HW)
    rd:le(hwt, F.hw_ip, 4)
    h.msgtype = rd:le(hwt, F.hw_msgtype, 1)
    h.id = rd:le(hwt, F.hw_id, 1)
    h.user1 = rd:le(hwt, F.hw_user1, 1)
    h.user2 = rd:le(hwt, F.hw_user2, 1)
    if h.msgstart and h.msgstart ~= MSG_START_TOKEN then
        t:add_proto_expert_info(E.bad_marker, string.format(
            "Start token is 0x%08x, not 0x%08x", h.msgstart, MSG_START_TOKEN))
    end
    if h.hw_start and h.hw_start ~= HS_BOP then
        t:add_proto_expert_info(E.bad_marker, string.format(
            "Begin-of-packet marker is 0x%08x, not 0x%08x", h.hw_start, HS_BOP))
    end
    return h
end

local function frame_cage(loc)
    if not loc then return "" end
    return string.format(" frame %d cage %d", loc_frame(loc), loc_cage(loc))
end

-- The request's own fields: the header words that each command fills, and its payload.
local function decode_request(rd, tree, h, t)
    local info = ""
    local st = tree:add(rd.tvb(rd.off, rd:left()), "Request: " .. type_name(t))
    if t == EXT_POWER_ON or t == EXT_POWER_OFF or t == EXT_POWER_ENV then
        info = frame_cage(h.loc)
    elseif is_diag(t) then
        st:add(F.diag_test, t - EXT_LINK_TEST):set_generated()
        if h.user2 then st:add(F.diag_port, h.user2):set_generated() end
        info = frame_cage(h.loc)
            .. string.format(" chip %d port %d", loc_chip(h.loc or 0), h.user2 or 0)
    elseif t == QR_INTERNAL then
        if h.id then st:add(F.int_component, h.id):set_generated() end
        if h.user1 then st:add(F.int_rw, h.user1):set_generated() end
        if h.user2 then st:add(F.int_port, h.user2):set_generated() end
        if h.vport then st:add(F.int_ep, h.vport):set_generated() end
        info = " queue " .. (queue_vs[h.id] or tostring(h.id))
    elseif is_led(t) then
        st:add(F.led_command, led_commands[t]):set_generated()
        if (t == DCA_ATTNSETSTATE or t == DCA_LEDSETSTATE) and h.user1 then
            st:add(F.led_state, h.user1):set_generated()
        end
        if t == DCA_LEDLIST and h.user2 then st:add(F.led_ring, h.user2):set_generated() end
        info = " " .. led_commands[t] .. frame_cage(h.loc)
    end
    local n = h.length or 0
    if n > MAX_PAYLOAD then
        st:add_proto_expert_info(E.oversized, string.format(
            "hw.length %d exceeds the %d-byte payload", n, MAX_PAYLOAD))
    end
    if n == 0 then return info end
    if t == EXT_CHANGE_UCODE then
        local r = rd:take(math.min(n, rd:left()))
        if r then
            local s = r:raw()
            local list, ts = s:match("^(.*)|([^|]*)|$")
            if list and #s == n then
                st:add(F.ucode_complexes, r(0, #list), printable(list))
                st:add(F.ucode_timestamp, r(#list + 1, #ts), printable(ts))
                info = string.format(" [%s] to %s", printable(list), printable(ts))
            else
                st:add(F.payload, r)
                if #s == n then st:add_proto_expert_info(E.bad_payload) end
            end
            if #s < n then rd.short = true end
        end
    elseif (t == DCA_LEDSETSTATE or t == DCA_LEDGETSTATE) and n == LOCATION_SIZE then
        local code = rd:text(st, F.led_location, LOCATION_SIZE)
        if code then info = info .. " " .. code end
    else
        local r = rd:take(math.min(n, rd:left()))
        if r then st:add(F.payload, r) end
        if n > (r and r:len() or 0) then rd.short = true end
    end
    return info
end

-- Wireshark gives up on a frame whose tree passes 1,000,000 items (its default limit), and a
-- full link table of 65,535 records has 21 items each. Records past a limit are passed over in
-- one item; the limit leaves room for the rest of the frame.
local ITEM_BUDGET = 500000

-- A run of fixed-size records; each record is decoded by fn(rd, subtree, index) and adds items
-- tree items, its subtree among them.
local function records(rd, tree, count, size, label, fn, items)
    local t = tree:add(rd.tvb(rd.off, math.min(count * size, rd:left())), label .. " records")
    t:add(F.records, count):set_generated()
    local limit = math.min(qord.prefs.records_shown, math.floor(ITEM_BUDGET / items))
    for i = 1, math.min(count, limit) do
        if rd:left() <= 0 then
            rd.short = true
            break
        end
        local rt = t:add(rd.tvb(rd.off, math.min(size, rd:left())), label .. " " .. i)
        fn(rd, rt, i)
        if rd.short then
            rt:append_text(" [truncated]")
            break
        end
    end
    if count > limit and not rd.short then
        local want = (count - limit) * size
        local r = rd:left() > 0 and rd:take(math.min(want, rd:left())) or nil
        local text = string.format("Records %d to %d not shown (limit %d)", limit + 1, count,
                                   limit)
        local ti = r and t:add(F.not_shown, r, count - limit) or t:add(F.not_shown, count - limit)
        ti:set_text(text)
        ti:add_proto_expert_info(E.not_shown, text)
        if not r or r:len() < want then
            rd.short = true
            ti:append_text(" [truncated]")
        end
    end
    return t
end

-- The items of each record: its subtree, its fields, and a location word's six.
local LOC_ITEMS = 1 + #LOC_BITS
local LINK_ITEMS = 1 + 2 * LOC_ITEMS + 6
local DEVICE_ITEMS = 1 + LOC_ITEMS + 4
local NETWORK_ITEMS = 1 + 6
local CONSOLE_ITEMS = 1 + 3
local UCODE_ITEMS = 1 + 3

local function link_record(rd, t)
    local near = rd:loc(t, LOC_LINK)
    local port = rd:le(t, F.link_port, 4)
    local far = rd:loc(t, LOC_NEIGHBOR)
    local far_port = rd:le(t, F.link_neighbor_port, 4)
    rd:le(t, F.link_riser, 1)
    local pad = rd:take(3)
    if pad then t:add(F.link_pad, pad) end
    local status = rd:le(t, F.link_status, 4)
    local err = rd:le(t, F.link_errbits, 4)
    if err then
        t:append_text(string.format(
            ": %d/%d/%d port %d to %d/%d/%d port %d, status %d, errbits 0x%x", loc_frame(near),
            loc_cage(near), loc_chip(near), port, loc_frame(far), loc_cage(far), loc_chip(far),
            far_port, status, err))
    end
end

local function device_record(rd, t)
    local loc = rd:loc(t, LOC_DEV)
    rd:le(t, F.dev_pid, 4)
    rd:le(t, F.dev_status, 4)
    rd:le(t, F.dev_errbits, 4)
    rd:le(t, F.dev_plane_id, 4)
    if loc then t:append_text(": " .. (dev_type_vs[loc_type(loc)] or "?") .. frame_cage(loc)) end
end

local function network_record(rd, t)
    local net = rd:le(t, F.net_network, 4)
    rd:le(t, F.net_num_planes, 4)
    local plane = rd:le(t, F.net_plane_id, 4)
    rd:le(t, F.net_num_isbs, 4)
    rd:le(t, F.net_num_nsbs, 4)
    rd:le(t, F.net_num_endpoints, 4)
    if plane then t:append_text(string.format(": network %d plane %d", net, plane)) end
end

local function console_record(rd, t)
    local r = rd:take(4)
    if not r then return end
    t:add_le(F.console_ip, r)
    rd:le(t, F.console_sec, 4, true)
    rd:le(t, F.console_usec, 4, true)
    local ip = r:le_uint()
    t:append_text(string.format(": %d.%d.%d.%d", bits(ip, 24, 8), bits(ip, 16, 8), bits(ip, 8, 8),
                                bits(ip, 0, 8)))
end

local function ucode_record(rd, t)
    local frame = rd:le(t, F.ucode_frame, 4, true)
    local cage = rd:le(t, F.ucode_cage, 4, true)
    local ts = rd:text(t, F.ucode_timestamp, 8)
    if ts then t:append_text(string.format(": frame %d cage %d level %s", frame, cage, ts)) end
end

-- Bytes that the reply announces beyond its whole records; kelvo leaves them unread.
local function rest(rd, tree, n)
    if n <= 0 then return end
    local r = rd:take(math.min(n, rd:left()))
    if r then tree:add(F.trailing, r) end
    if not r or r:len() < n then rd.short = true end
end

local function not_ready(rd, tree)
    rd:le(tree, F.rc, 4, true)
    tree:add_proto_expert_info(E.not_ready,
                               "Device database not ready (a table of four records reads the same)")
    return ": not ready"
end

local function empty(tree)
    tree:add_proto_expert_info(E.empty)
    return ": empty"
end

-- A return code for the Info column, with its name when it has one.
local function rc_info(rc)
    if not rc then return "" end
    if rc ~= 0 and rc_vs[rc] then return string.format(": rc %d %s", rc, rc_vs[rc]) end
    return ": rc " .. rc
end

local function decode_reply(rd, tree, h, t)
    local length = h.length or 0
    local body = tree:add(rd.tvb(rd.off, rd:left()), "Reply: " .. type_name(t))
    if t == EXT_LINK_TABLE or t == EXT_DEVICE_TABLE or t == EXT_NETWORK_TABLE then
        if length == 4 then return not_ready(rd, body) end
        if length == 0 then return empty(body) end
        if t == EXT_LINK_TABLE then
            records(rd, body, length, LINK_SIZE, "Link", link_record, LINK_ITEMS)
            return string.format(": %d link records", length)
        elseif t == EXT_DEVICE_TABLE then
            records(rd, body, length, DEVICE_SIZE, "Device", device_record, DEVICE_ITEMS)
            return string.format(": %d device records", length)
        end
        local n = math.floor(length / NETWORK_SIZE)
        records(rd, body, n, NETWORK_SIZE, "Network", network_record, NETWORK_ITEMS)
        if not rd.short then rest(rd, body, length - n * NETWORK_SIZE) end
        return string.format(": %d network records", n)
    elseif t == EXT_LIST_VRX or t == EXT_LIST_UCODE then
        if length == 0 then return empty(body) end
        local size = t == EXT_LIST_VRX and CONSOLE_SIZE or UCODE_SIZE
        local n = math.floor(length / size)
        if t == EXT_LIST_VRX then
            records(rd, body, n, size, "Console", console_record, CONSOLE_ITEMS)
        else
            records(rd, body, n, size, "Microcode level", ucode_record, UCODE_ITEMS)
        end
        if not rd.short then rest(rd, body, length - n * size) end
        return string.format(": %d %s", n, t == EXT_LIST_VRX and "consoles" or "microcode levels")
    elseif t == EXT_RPM_VERSION then
        local s = rd:text(body, F.version, VERSION_SIZE)
        return s and (": " .. s) or ""
    elseif t == EXT_POWER_ENV then
        if length == 4 and h.returncode == FRAME_OR_CAGE_INVALID then
            local rc = rd:le(body, F.rc, 4, true)
            return rc_info(rc)
        end
        for _, e in ipairs(ENV) do rd:be(body, e.field, e[3]) end
        return ": environmentals"
    elseif is_led(t) then
        local rc = rd:le(body, F.rc, 4, true)
        if rc ~= 0 then return rc_info(rc) end
        local status = rd:be(body, F.led_status, 4)
        if t == DCA_LEDLIST then
            local list = rd:text(body, F.led_list, LIST_SIZE)
            return list and string.format(": status 0x%x list %s", status, list) or ""
        elseif led_has_state(t) then
            local r = rd:take(1)
            if r then
                body:add(F.led_state, r)
                return string.format(": status 0x%x state 0x%x", status, r:uint())
            end
            return ""
        end
        return status and string.format(": status 0x%x", status) or ""
    elseif fixed_reply[t] == 4 or is_diag(t) then
        local rc = rd:le(body, F.rc, 4, true)
        return rc_info(rc)
    elseif fixed_reply[t] == 0 then
        return ""
    end
    -- a type kelvo does not send: its hw.length payload bytes, undecoded
    if length > 0 then
        local r = rd:take(math.min(length, rd:left()))
        if r then body:add(F.payload, r) end
        if not r or r:len() < length then rd.short = true end
    end
    return ""
end

---------------------------------------------------------------------------------------------
-- Connections: which request each reply answers, and the bytes of every stream, so that a
-- frame that its sender cut short can still be shown when its connection ends.
--
-- State is built on the first, in-order pass over a capture and looked up by frame number when
-- a frame is dissected again. A connection is named by its addresses and ports (pinfo), not by
-- tcp.stream: field values are not available on every first pass (tshark -2 builds no tree).

local f_tcp_seq = Field.new("tcp.seq")
local f_tcp_payload = Field.new("tcp.payload")
local f_tcp_syn = Field.new("tcp.flags.syn")
local f_tcp_fin = Field.new("tcp.flags.fin")
local f_tcp_rst = Field.new("tcp.flags.reset")

local conns     -- [name] = {server = port, reqs = {{frame, t}...}, head = n, dir = {shadows}}
local pdus      -- ["frame:tvb length:offset"] = {t = type answered, req = its frame}, replies
local answered  -- [request frame] = reply frame
local endings   -- [frame] = what the end of a stream left unfinished there
local continued -- [frame] = leading bytes that continue a frame, when TCP reassembly is off

-- Called before every (re)dissection of a capture.
local function reset()
    conns, pdus, answered, endings, continued = {}, {}, {}, {}, {}
end
qord.init = reset
reset()

local function server_port(pinfo)
    if pinfo.match_uint and pinfo.match_uint > 0 then return pinfo.match_uint end
    return qord.prefs.port
end

local function conn_name(caddr, cport, saddr, sport)
    return tostring(caddr) .. ":" .. cport .. ">" .. tostring(saddr) .. ":" .. sport
end

-- The bytes of one direction: chunks from the end of the last frame dissected whole (consumed)
-- to the highest byte seen (next), both counted from the first byte seen.
local function shadow()
    return {base = nil, next = 0, chunks = {}, consumed = 0, broken = false}
end

local function new_conn(server)
    return {server = server, reqs = {}, head = 1, dir = {[true] = shadow(), [false] = shadow()}}
end

-- The connection of a frame that the dissector was handed, and whether the frame is a reply.
local function conn_of(pinfo)
    local server = server_port(pinfo)
    local is_reply = pinfo.src_port == server and pinfo.dst_port ~= server
    local name
    if is_reply then
        name = conn_name(pinfo.dst, pinfo.dst_port, pinfo.src, pinfo.src_port)
    else
        name = conn_name(pinfo.src, pinfo.src_port, pinfo.dst, pinfo.dst_port)
    end
    local c = conns[name]
    if not c then
        c = new_conn(server)
        conns[name] = c
    end
    return c, is_reply
end

-- The connection of any TCP frame, if it is a known qord connection.
local function known_conn_of(pinfo)
    local c = conns[conn_name(pinfo.src, pinfo.src_port, pinfo.dst, pinfo.dst_port)]
    if c and c.server == pinfo.dst_port then return c, false end
    c = conns[conn_name(pinfo.dst, pinfo.dst_port, pinfo.src, pinfo.src_port)]
    if c and c.server == pinfo.src_port then return c, true end
    return nil
end

-- Appends a segment's payload at its sequence number; retransmitted bytes are skipped, and a
-- gap leaves that direction without a usable copy.
local function shadow_add(sh, seq, data)
    if sh.broken then return end
    if not sh.base then sh.base = seq end
    local off = (seq - sh.base) % 4294967296
    if off > sh.next then
        sh.broken, sh.chunks = true, {}
        return
    end
    if off + #data <= sh.next then return end
    data = data:sub(sh.next - off + 1)
    sh.chunks[#sh.chunks + 1] = {off = sh.next, data = data}
    sh.next = sh.next + #data
    while #sh.chunks > 0 and sh.chunks[1].off + #sh.chunks[1].data <= sh.consumed do
        table.remove(sh.chunks, 1)
    end
end

-- The bytes after the last frame that was dissected whole.
local function shadow_pending(sh)
    if sh.broken then return "" end
    local parts = {}
    for _, c in ipairs(sh.chunks) do
        if c.off + #c.data > sh.consumed then
            parts[#parts + 1] = c.data:sub(math.max(sh.consumed - c.off, 0) + 1)
        end
    end
    return table.concat(parts)
end

---------------------------------------------------------------------------------------------
-- The dissector

local function set_info(pinfo, text, first)
    pinfo.cols.protocol = "QORD"
    if first then
        pinfo.cols.info = text
    else
        pinfo.cols.info:append("; " .. text)
    end
end

-- Decodes one frame, request or reply, that tvb holds whole or in part. t is the type of the
-- request that a reply answers (nil: take the reply's own); cut, when tvb holds only part of
-- the frame, says why and how long the frame is.
local function dissect_frame(tvb, pinfo, tree, is_reply, t, req_frame, first, cut)
    local ti = tree:add(qord, tvb())
    local rd = reader(tvb)
    local h = add_header(rd, ti)
    t = t or h.msgtype
    ti:add(F.reply, is_reply):set_generated()
    local info
    if is_reply then
        if req_frame then ti:add(F.request_in, req_frame):set_generated() end
        if t then ti:add(F.answers, t):set_generated() end
        info = "Reply" .. (t and (" " .. type_name(t)) or "")
        if t and not rd.short then info = info .. decode_reply(rd, ti, h, t) end
    else
        local rf = answered[pinfo.number]
        if rf then ti:add(F.response_in, rf):set_generated() end
        info = "Request" .. (t and (" " .. type_name(t)) or "")
        if t and not rd.short then info = info .. decode_request(rd, ti, h, t) end
    end
    ti:append_text(", " .. info)
    if cut then
        local of = cut.expected and string.format(" of %d", cut.expected) or ""
        local text = string.format("%s ends after %d%s bytes", is_reply and "Reply" or "Request",
                                   tvb:len(), of)
        if cut.continued then
            ti:add_proto_expert_info(E.continued, text .. " in this segment; TCP reassembly is off")
            info = info .. " [continued]"
        else
            ti:add_proto_expert_info(E.truncated, text .. cut.why)
            info = info .. string.format(" [truncated: %d%s bytes]", tvb:len(), of)
        end
    elseif rd.short then
        -- whole by its own length fields, yet shorter than they say
        ti:add_proto_expert_info(E.truncated, string.format(
            "Frame of %d bytes ends inside an item", tvb:len()))
        info = info .. " [truncated]"
    end
    set_info(pinfo, info, first)
end

local function key(pinfo, tvb, off)
    return pinfo.number .. ":" .. tvb:reported_len() .. ":" .. off
end

-- On the first pass: notes which request a reply answers, or the type of a request (from the
-- leading bytes of its frame, a string).
local function note_frame(pinfo, c, is_reply, k, t, req_frame, head)
    if is_reply then
        pdus[k] = {t = t, req = req_frame}
        if req_frame then
            answered[req_frame] = pinfo.number
            c.head = c.head + 1
        end
    elseif #head >= HEADER_LEN then
        c.reqs[#c.reqs + 1] = {frame = pinfo.number, t = head:byte(67)}
    end
end

-- With TCP reassembly off, a frame that does not end in its segment continues in the next
-- ones. How far is known from its first bytes, which are kept until then.
local function continuation(c, sh, tvb)
    local p = sh.pend
    if not p.len then
        local more = math.min(FRAMING_LEN - #p.head, tvb:len())
        if more > 0 then p.head = p.head .. tvb(0, more):raw() end
        p.len = pdu_len(p.head, p.is_reply, p.t)
        if not p.is_reply and #p.head >= HEADER_LEN and not p.noted then
            c.reqs[#c.reqs + 1] = {frame = p.frame, t = p.head:byte(67)}
            p.noted = true
        end
    end
    local n = tvb:len()
    if p.len then n = math.min(p.len - p.have, n) end
    p.have = p.have + n
    if p.len and p.have >= p.len then sh.pend = nil end
    return n
end

function qord.dissector(tvb, pinfo, tree)
    local c, is_reply = conn_of(pinfo)
    local sh = c.dir[is_reply]
    local first_pass = not pinfo.visited
    local total = tvb:len()
    local off = 0

    if first_pass and sh.pend then continued[pinfo.number] = continuation(c, sh, tvb) end
    if continued[pinfo.number] then
        off = continued[pinfo.number]
        tree:add(qord, tvb(0, off)):set_text(string.format(
            "qord: %d bytes that continue a frame begun in an earlier segment", off))
        set_info(pinfo, "continuation", true)
        if first_pass then sh.consumed = sh.consumed + off end
    end

    while off < total do
        local k = key(pinfo, tvb, off)
        local t, req_frame
        if is_reply then
            local known = pdus[k]
            local pending = c.reqs[c.head]
            if pinfo.visited and known then
                t, req_frame = known.t, known.req
            elseif first_pass and pending then
                t, req_frame = pending.t, pending.frame
            end
        end
        local avail = total - off
        local head = tvb(off, math.min(avail, FRAMING_LEN)):raw()
        local len, need = pdu_len(head, is_reply, t)
        if len and len <= avail then
            if first_pass then note_frame(pinfo, c, is_reply, k, t, req_frame, head) end
            dissect_frame(tvb(off, len):tvb(), pinfo, tree, is_reply, t, req_frame, off == 0)
            if first_pass then sh.consumed = sh.consumed + len end
            off = off + len
        elseif pinfo.can_desegment > 0 then
            pinfo.desegment_offset = off
            pinfo.desegment_len = (len or need) - avail
            return total
        else
            -- Reassembly is off: show what this segment holds; the rest is marked where it comes.
            if first_pass then
                note_frame(pinfo, c, is_reply, k, t, req_frame, head)
                sh.pend = {head = head, have = avail, len = len, is_reply = is_reply, t = t,
                           frame = pinfo.number, noted = #head >= HEADER_LEN}
            end
            dissect_frame(tvb(off):tvb(), pinfo, tree, is_reply, t, req_frame, off == 0,
                          {continued = true, expected = len})
            if first_pass then sh.consumed = sh.consumed + avail end
            off = total
        end
    end
    return total
end

---------------------------------------------------------------------------------------------
-- The end of a stream: follows the bytes of each qord connection and, at the FIN or RST that
-- ends a direction, decodes what it leaves unfinished. This needs tcp.seq and tcp.payload,
-- which every ordinary first pass has (tshark -2 has them only when given a filter).

local ending = Proto("qord_end", "qord stream end")

local function finish(pinfo, c, is_reply, why)
    local sh = c.dir[is_reply]
    local data = shadow_pending(sh)
    sh.broken, sh.chunks = true, {} -- nothing more comes this way
    local rec
    if sh.pend then
        -- reassembly is off: the frame was shown in its segments; say that it stays unfinished
        rec = {is_reply = is_reply, unfinished = sh.pend, why = why}
        sh.pend = nil
    elseif #data > 0 then
        local pending = is_reply and c.reqs[c.head]
        if pending then c.head = c.head + 1 end
        rec = {is_reply = is_reply, data = data, why = why, t = pending and pending.t,
               req = pending and pending.frame}
    elseif is_reply and c.reqs[c.head] then
        local pending = c.reqs[c.head]
        rec = {no_reply = true, t = pending.t, req = pending.frame}
        c.head = #c.reqs + 1
    end
    if rec then
        endings[pinfo.number] = endings[pinfo.number] or {}
        table.insert(endings[pinfo.number], rec)
    end
end

local function show_ending(pinfo, tree, rec, first)
    if rec.no_reply then
        local ti = tree:add(qord):set_text("qord: connection closed before the reply to "
                                           .. type_name(rec.t))
        ti:add(F.reply, true):set_generated()
        ti:add(F.request_in, rec.req):set_generated()
        ti:add(F.answers, rec.t):set_generated()
        ti:add_proto_expert_info(E.no_reply, string.format(
            "Connection closed before the reply to the request in frame %d", rec.req))
        set_info(pinfo, "No reply to " .. type_name(rec.t) .. " (connection closed)", first)
        return
    end
    if rec.unfinished then
        local p = rec.unfinished
        local what = rec.is_reply and "Reply" or "Request"
        local of = p.len and (" of " .. p.len) or ""
        local text = string.format("%s begun in frame %d ends after %d%s bytes", what, p.frame,
                                   p.have, of) .. " before the connection " .. rec.why
        local ti = tree:add(qord):set_text("qord: " .. text)
        ti:add_proto_expert_info(E.truncated, text)
        set_info(pinfo, string.format("%s [truncated: %d%s bytes]", what, p.have, of), first)
        return
    end
    local name = rec.is_reply and "Truncated qord reply" or "Truncated qord request"
    local tvb = ByteArray.new(rec.data, true):tvb(name)
    local expected = pdu_len(rec.data:sub(1, FRAMING_LEN), rec.is_reply, rec.t)
    dissect_frame(tvb, pinfo, tree, rec.is_reply, rec.t, rec.req, first,
                  {expected = expected, why = " before the connection " .. rec.why})
end

local function flag(f)
    local fi = f()
    return fi ~= nil and fi.value
end

function ending.dissector(tvb, pinfo, tree)
    if not pinfo.visited then
        local c, is_reply = known_conn_of(pinfo)
        local seq = f_tcp_seq()
        if c and seq then
            if flag(f_tcp_syn) then c.dir[is_reply] = shadow() end -- a new connection, same ports
            local payload = f_tcp_payload()
            if payload then shadow_add(c.dir[is_reply], seq.value, payload.range:raw()) end
            if flag(f_tcp_rst) then
                finish(pinfo, c, is_reply, "was reset")
                finish(pinfo, c, not is_reply, "was reset")
            elseif flag(f_tcp_fin) then
                finish(pinfo, c, is_reply, "was closed")
            end
        end
    end
    local recs = endings[pinfo.number]
    if recs then
        for i, rec in ipairs(recs) do show_ending(pinfo, tree, rec, i == 1) end
    end
end

register_postdissector(ending)

-- Registered on the port of the preference, and moved when it changes.
local registered_port
local function register_port()
    if registered_port == qord.prefs.port then return end
    local tcp = DissectorTable.get("tcp.port")
    if registered_port then tcp:remove(registered_port, qord) end
    registered_port = qord.prefs.port
    tcp:add(registered_port, qord)
end
qord.prefs_changed = register_port
register_port()
