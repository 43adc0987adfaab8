#pragma once
// The system's ODBC headers on Windows, which need the Windows types first.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>
