// Resource and control identifiers of TAV.exe: the three dialog templates,
// their controls, the icon and the bitmaps. Shared by the resource script,
// the window code and the window tests.
#pragma once

#define IDD_TAV_DIALOG 102
#define IDR_MAINFRAME 130
#define IDB_LOGO 132
#define IDB_SORT_DOWN 138
#define IDB_SORT_UP 139
#define IDD_PASSWORD 140
#define IDD_WRITING 185

// Main dialog.
#define IDC_RELOAD 1004
#define IDC_BROWSE 1005
#define IDC_COM_PORT 1007
#define IDC_BAUD_RATE 1008
#define IDC_WRITE 1009
#define IDC_PROGRESS 1010
#define IDC_FILE_CONV 1011
#define IDC_DUMP 1012
#define IDC_CLOSE 1013
#define IDC_CONNECTED_TYPE 1014
#define IDC_FILE_LIST 1015
#define IDC_CONFIGURE_GROUP 1016
#define IDC_COM_PORT_LABEL 1017
#define IDC_BAUD_RATE_LABEL 1018
#define IDC_CONNECTED_TYPE_LABEL 1019
#define IDC_INFO_PANE 1020
// The status bar the main dialog adds below its template's controls.
#define IDC_STATUS_BAR 1021
// The line on the write it adds in the WRITE group's free room, below WRITE
// and the progress bar.
#define IDC_WRITE_STATUS 1022

// Password dialog.
#define IDC_ACCESS_CODE 1006

// Writing dialog.
#define IDC_WRITING_TEXT 1025
// The wait's line the main dialog adds below the prompt's text.
#define IDC_WRITING_STATUS 1026
