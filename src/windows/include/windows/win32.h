// The Windows headers as the back end uses them. Several Win32 names are macros
// (MessageBox, GetProp, SetProp, RemoveProp, CallWindowProc, MoveMemory,
// DeleteFile, ReportEvent) that would rename the seam's methods in this back end only; they
// are undone here, so every file of the back end sees the seam as the core does
// and calls the wide functions by their W names.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>

#undef MessageBox
#undef GetProp
#undef SetProp
#undef RemoveProp
#undef CallWindowProc
#undef MoveMemory
#undef DeleteFile
#undef ReportEvent
