// The mail sender: a text mailed through a shell command run as root, used by the agents
// for traps while no SMUX daemon is attached and by the SMUX daemons for their configured
// mail commands.
#pragma once

// Writes the text to "/tmp/mail.<pid>" (created exclusively, mode 0600, never through a
// symbolic link) and runs /bin/su with "root", "-c" and "<command> < <file>" (no shell
// around su), the command's own program and su taken by their paths under the platform
// root. 0 when the command was started (one that cannot be started is logged, SMUX3021, and
// still gives 0); -1 when the mail file cannot be written (SMUX3020).
int send_mail(const char* mail_command, const char* text);

// A new copy of the text with "\n" appended (free it with free); NULL when no memory is
// left.
char* make_mail_text(const char* text);
