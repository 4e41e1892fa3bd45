// The management agents' INI files: one entry per registered extension (and one for the
// WBEM directory's "ini"), each with the [AgentConfiguration] values of its ".ini" files.
// The page tags that list the agents and their help read them under section 2.
#pragma once

#include "web/records/workingset.h"

struct KRNOIniFiles {
  KRNOIniFiles* next;
  char file_name[260];
  char* Name;
  char* Description;
  char* Version;
  char* NavigationFile;
  char* HelpContents;
  char* HelpIndex;
  char* HelpMap;
};

struct AgentEntry {
  AgentEntry* next;
  char name[260];       // the extension's Name, or "NonKRNO"
  char directory[260];  // the extension's UrlBase, or "<wbem>/ini"
  KRNOIniFiles* files;
};

extern "C" {

// Builds the entries anew (ws->ws_agents, a list of AgentEntry).
void SetUpAgentConfiguration(KRNOWorkingSet* ws);
void DeleteAgentConfiguration(KRNOWorkingSet* ws);

}
