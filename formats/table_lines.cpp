// SPDX-License-Identifier: Apache-2.0
#include "table_lines.h"

#include <algorithm>

// The far end's fields go out as port, chip, frame, cage, not in the near end's frame, cage, chip
// order.
void linkLine(CliOut& out, const LinkRecord& l)
{
    out.fields(l.lnk_id.getFrame(), l.lnk_id.getCage(), l.lnk_id.getChip(), l.port, l.riser,
               l.neighbor_port, l.neighbor_id.getChip(), l.neighbor_id.getFrame(),
               l.neighbor_id.getCage(), l.status)
        .hex(l.link_errbits)
        .endl();
}

void deviceLine(CliOut& out, const DeviceRecord& d)
{
    // Any device type other than SMA is written as SW_CHIP.
    out.fields(d.dev_id.getFrame(), d.dev_id.getCage())
        .text(d.dev_id.getType() == SMA ? "SMA " : "SW_CHIP ")
        .fields(d.dev_id.getChip())
        .hex(d.pid)
        .ch(' ')
        .num(d.dev_id.getNetwork())
        .ch(' ')
        .fields(devicePlane(d), d.status)
        .hex(d.dev_errbits)
        .endl();
}

NetworkGroups::NetworkGroups(const std::vector<NetworkRecord>& records)
{
    // A stable sort by network puts each network's records together in arrival order; a run's
    // first record is its network's first. The runs then go in the order of their first records.
    records_.reserve(records.size());
    // Pointers refer into the caller's vector, so the records must outlive this object and its
    // groups.
    for (const NetworkRecord& r : records)
        records_.push_back(&r);
    std::stable_sort(
        records_.begin(), records_.end(),
        [](const NetworkRecord* a, const NetworkRecord* b) { return a->network < b->network; });
    const NetworkRecord* const* p = records_.data();
    const NetworkRecord* const* end = p + records_.size();
    while (p != end) {
        const NetworkRecord* const* q = p + 1;
        // After the sort, equal networks are adjacent, so q stops at the first record of the next
        // network.
        while (q != end && (*q)->network == (*p)->network)
            ++q;
        // Groups point into records_, which is not resized after this, so the pointers stay valid.
        groups_.push_back({p, q});
        p = q;
    }
    // Comparing front pointers orders the groups by position in the contiguous input vector, which
    // is arrival order. For example, networks arriving as 3, 1, 3 give the groups {3, 3} and then
    // {1}.
    std::sort(groups_.begin(), groups_.end(),
              [](const NetworkGroup& a, const NetworkGroup& b) { return a.front() < b.front(); });
}

void networkLine(CliOut& out, const NetworkGroup& group)
{
    const NetworkRecord& first = *group.front();
    // The network and plane count come from the first record only; later records' copies are not
    // written.
    out.fields(first.network, first.num_planes);
    for (const NetworkRecord* r : group)
        out.fields(r->plane_id, r->num_ISBs, r->num_NSBs, r->num_endpoints);
    out.endl();
}

void consoleStart(CliOut& out, const HsRegisterItem& c)
{
    out.unum(c.ip).ch(' ').num(c.start.tv_sec).ch(' ').num(c.start.tv_usec).ch(' ');
}

// Currents and voltages go through be16; temperatures are written as stored.
void environmentLines(CliOut& out, const PowerEnvBuffer& env)
{
    out.fields(be16(env.DCA1_cur1), be16(env.DCA1_vol1), be16(env.DCA1_cur3), be16(env.DCA1_vol3))
        .unum(env.DCA1_temp)
        .endl();
    out.fields(be16(env.DCA2_cur1), be16(env.DCA2_vol1), be16(env.DCA2_cur3), be16(env.DCA2_vol3))
        .unum(env.DCA2_temp)
        .endl();
    out.fields(env.switch_temp1, env.switch_temp2, env.switch_temp3).unum(env.switch_temp4);
}

void ledLine(CliOut& out, int msgType, uint32_t status, const char* list, size_t n, uint8_t state)
{
    out.hexDigits(status);
    switch (msgType) {
    case DCA_ATTNSUPPORT:
    case DCA_LEDSUPPORT:
        out.text(":2");
        break;
    case DCA_ATTNLIST:
        out.text(":0");
        break;
    case DCA_LEDLIST:
        out.ch(':').daemonText(list, n);
        break;
    // Every other message type, including the get and set state replies, writes its state byte.
    default:
        out.ch(':').hexDigits(state);
        break;
    }
    out.endl();
}

void levelLine(CliOut& out, const ucodeInfo& u)
{
    out.num(u.frame).ch(' ').num(u.cage).ch(' ').daemonText(u.timestamp).endl();
}
