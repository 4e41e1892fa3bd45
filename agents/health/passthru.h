// The health agent's one way to the server's management processor: a command and its two
// parameters through "/dev/vmqn0" when it opened, otherwise through "/dev/vdt" (mp_fd).
#pragma once

// Sends the command on the descriptor (vdt_fd or vmqn_fd) and gets at most reply_length
// bytes of its reply into reply. 0 on success; otherwise the device's failure code (-1 for
// /dev/vdt, and for a descriptor that is not open). The parameters and the reply length
// are 16-bit values; /dev/vdt is told the buffer's length and carries each parameter minus
// 1, /dev/vmqn0 carries them unchanged and its reply is cut to the buffer.
int mp_pass_through(int fd, int command, void* reply, int reply_length, int param1, int param2);

// A command through "/dev/vdt" (vdt_fd) with the reply buffer zeroed first and the selector
// (a sensor, fan or supply number - 1, 0 for a count) in the block's first parameter. 0, or
// -1 when the request failed.
int vdt_request(int command, void* reply, int reply_length, int selector);

// The locale of a sensor's or fan's location word: its low 5 bits + 3, or 1 for 31 (none).
int mp_locale(unsigned location);

// A count command of the processor's sensors or fans (251: 3 reply bytes, 351: 4): byte 0
// the number, byte 1 non-zero when data are available. The number, or -1 when the request
// failed or there are no data.
int vdt_count(int command, int reply_length);
