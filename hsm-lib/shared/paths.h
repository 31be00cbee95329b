#pragma once

#include <string>

// Path helpers shared by the module and the manager.
const char* separatorChar();
void getHomeDir(std::string& path);
std::string getCurrentDir();
int MakeDir(const char* path);
bool DirExists(const char* path);
std::string getConfigPath(const char* name);
