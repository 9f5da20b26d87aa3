// SPDX-License-Identifier: Apache-2.0
#include "wire.h"

#include <cctype>

namespace sim {

// Low byte first: 0x012c becomes 2c 01, matching how hw.length sits at offsets 46–47.
void putLe16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// High byte first: 0x0100 becomes 01 00.
void putBe16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void putBe32(Bytes& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Two lowercase digits per byte with no separators. n = 0 gives an empty string, and fromHex reads
// the output back to the same bytes.
std::string toHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xf];
    }
    return s;
}

// The char goes through unsigned char before tolower, because tolower is undefined for negative
// values other than EOF. Separators also return -1 here, so fromHex must test for them first.
static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// high holds a pending first digit, or -1 between bytes. "78 56:34-12ab" gives five bytes. "7 8"
// fails at the blank, since a digit is pending. "12 3" fails at the end, since 3 is left pending.
// out is cleared first, so on failure it holds whatever bytes were decoded before the error.
bool fromHex(const std::string& text, Bytes& out)
{
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == '\n' || c == '\t') {
            if (high >= 0)
                return false;  // a separator inside a byte
            continue;
        }
        int v = hexValue(c);
        if (v < 0)
            return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

namespace {

struct TypeName {
    int type;
    const char* name;
};
// Thirty entries, searched linearly in both directions. Adding a name here also changes what
// isClientRequest accepts.
const TypeName kTypeNames[] = {
    {DCA_ATTNSUPPORT, "DCA_ATTNSUPPORT"},
    {DCA_ATTNLIST, "DCA_ATTNLIST"},
    {DCA_ATTNSETSTATE, "DCA_ATTNSETSTATE"},
    {DCA_ATTNGETSTATE, "DCA_ATTNGETSTATE"},
    {DCA_LEDSUPPORT, "DCA_LEDSUPPORT"},
    {DCA_LEDLIST, "DCA_LEDLIST"},
    {DCA_LEDSETSTATE, "DCA_LEDSETSTATE"},
    {DCA_LEDGETSTATE, "DCA_LEDGETSTATE"},
    {QR_INTERNAL, "QR_INTERNAL"},
    {QR_SYS_SCRIPT, "QR_SYS_SCRIPT"},
    {EXT_DEVICE_TABLE, "EXT_DEVICE_TABLE"},
    {EXT_LINK_TABLE, "EXT_LINK_TABLE"},
    {EXT_NETWORK_TABLE, "EXT_NETWORK_TABLE"},
    {EXT_QOR_EXIT, "EXT_QOR_EXIT"},
    {EXT_POWER_ON, "EXT_POWER_ON"},
    {EXT_POWER_OFF, "EXT_POWER_OFF"},
    {EXT_POWER_ENV, "EXT_POWER_ENV"},
    {EXT_LIST_VRX, "EXT_LIST_VRX"},
    {EXT_LINK_TEST, "EXT_LINK_TEST"},
    {EXT_LINE_TEST, "EXT_LINE_TEST"},
    {EXT_TOOL_TEST, "EXT_TOOL_TEST"},
    {EXT_CABLE_TEST, "EXT_CABLE_TEST"},
    {EXT_ADAPTER_TEST, "EXT_ADAPTER_TEST"},
    {EXT_RISER_TEST, "EXT_RISER_TEST"},
    {EXT_START_WRAP, "EXT_START_WRAP"},
    {EXT_CANCEL_WRAP, "EXT_CANCEL_WRAP"},
    {EXT_HW_INFO, "EXT_HW_INFO"},
    {EXT_RPM_VERSION, "EXT_RPM_VERSION"},
    {EXT_CHANGE_UCODE, "EXT_CHANGE_UCODE"},
    {EXT_LIST_UCODE, "EXT_LIST_UCODE"},
};

}  // namespace

std::string msgTypeName(int type)
{
    for (const auto& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return "MSG_" + std::to_string(type);
}

// Names are tried first, then one to three decimal digits up to 255. The three-digit limit keeps
// stoi far from overflow: "007" gives 7, while "256", "-1" and "0x10" give -1.
int msgTypeFromName(const std::string& name)
{
    for (const auto& t : kTypeNames)
        if (name == t.name)
            return t.type;
    if (name.empty() || name.size() > 3 ||
        name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int v = std::stoi(name);
    return v <= 255 ? v : -1;
}

// True for every named type except EXT_HW_INFO: 30 names less one gives the 29 the tests count.
// Unnamed types fail because their fallback name begins with "MSG_".
bool isClientRequest(int type)
{
    return type != EXT_HW_INFO && msgTypeName(type).rfind("MSG_", 0) != 0;
}

bool isTable(int t)
{
    return t == EXT_DEVICE_TABLE || t == EXT_LINK_TABLE || t == EXT_NETWORK_TABLE;
}
bool hasList(int t)
{
    return isTable(t) || t == EXT_LIST_VRX || t == EXT_LIST_UCODE || t == DCA_LEDLIST;
}
bool isDiag(int t)
{
    // Every value from EXT_LINK_TEST to EXT_CANCEL_WRAP inclusive counts, so any type numbered
    // inside that range becomes a diagnostic.
    return t >= EXT_LINK_TEST && t <= EXT_CANCEL_WRAP;
}
bool isLed(int t)
{
    // The same inclusive range test, from DCA_ATTNSUPPORT to DCA_LEDGETSTATE.
    return t >= DCA_ATTNSUPPORT && t <= DCA_LEDGETSTATE;
}
bool carriesReturnCode(int t)
{
    // Includes every diagnostic through isDiag, so all of them reply with a bare return code.
    return t == EXT_QOR_EXIT || t == EXT_POWER_ON || t == EXT_POWER_OFF || isDiag(t) ||
           t == EXT_CHANGE_UCODE;
}

}  // namespace sim
