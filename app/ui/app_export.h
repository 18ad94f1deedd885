// Symbol export of the shared application library.
#pragma once

#include <QtGlobal>

#if defined(COBALTINE_APP_LIBRARY)
#define APP_EXPORT Q_DECL_EXPORT
#else
#define APP_EXPORT Q_DECL_IMPORT
#endif
