// The reply-section parser: one call per command of a node's request, walking
// the node's reply in the order the commands were queued.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vekman/node_record.h"

namespace vek {

// Value of the reply error latch after a section reported a failure.
constexpr int kReplyErrorLatched = -102;

// Parses the section answering cmd (cmd_len bytes) that starts at reply
// (avail bytes left in the reply, report byte first) into the link-side
// record.  Returns the bytes the section used, or a negative number to stop
// the walk: an unknown command, or a section that runs past the reply.
// A report byte other than 1 sets error_latch and the section counts 1 byte.
int parse_reply_section(NodeRecord& record, int& error_latch, const uint8_t* cmd, size_t cmd_len, const uint8_t* reply,
                        size_t avail);

}  // namespace vek
