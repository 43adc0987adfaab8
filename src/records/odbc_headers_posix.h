#pragma once
// The ODBC headers of unixODBC.
#include <sql.h>
#include <sqlext.h>
