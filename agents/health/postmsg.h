// The POST messages: the error codes the ROM's power-on self-test left in TKHPMS, read once
// at the agent's start into health/postmsg_cond and one row health/postmsg.J per code with
// its message. Their condition goes into slot 5 of the overall condition; trap 6027 tells
// that there are any. A SET of tvkHePostMsgEv clears them.
#pragma once

#include "agentlib/registry.h"

inline constexpr int POST_ERRORS_TRAP = 6027;

// The start-up collector. 0, or -1 when an object cannot be made.
int create_post_messages();

// The message of a POST code; "" for codes without one.
const char* post_message_text(int code);

// Set handler of tvkHePostMsgEv: any value; the apply phase clears TKHPMS and removes the
// rows.
int set_post_clear(int operation, OBJECT_T* object, ITEM_T* item, void* value);

void forget_post_messages();
