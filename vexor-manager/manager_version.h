#pragma once

// The manager's version: window title, first line of every log file.
#define VEXOR_MANAGER_VERSION "3.2"

// The application name: data directory, log file and window title.
#define VEXOR_MANAGER_APP_NAME "Calderix Device Manager"
