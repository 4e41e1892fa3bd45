// Steps of start-up and configuration that belong to services not built yet: the INI
// files, the access list and user table, the agent configuration and the HTTP client. Each
// does the least its step needs.
// INCOMPLETE: the units of those services replace every function here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/records/workingset.h"

// The [KRNDConfiguration] entries of the extension base's "tvkkrnd.ini" and then (unless in
// tool mode) of the home page's, applied as options.
void pending_load_ini_files(KRNOWorkingSet* ws);

struct pending_home_page_file {
  std::string file;
  uint32_t flags;  // 1 always, 2 when newer, 4 by version
};
// The File entries of [HomePageFiles] in the extension base's "tvkkrnd.ini".
std::vector<pending_home_page_file> pending_home_page_files(KRNOWorkingSet* ws);

// The access list and the user table: nothing to read or release yet.
void pending_read_access_list(KRNOWorkingSet* ws);
void pending_release_users(KRNOWorkingSet* ws);
// The agent configuration of the registered extensions: none yet.
void pending_set_up_agents(KRNOWorkingSet* ws);
void pending_release_agents(KRNOWorkingSet* ws);

// GET of the path on this machine's address and the port, as the HTTP client would: the
// answer's status, or 0 when there was none within a few seconds.
int pending_client_get(KRNOWorkingSet* ws, uint32_t port, const std::string& path);
