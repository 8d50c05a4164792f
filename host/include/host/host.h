/*
 * Everything the library calls in its host: include this one header.
 */
#ifndef HOST_H
#define HOST_H

#include "host/host_drafting.h"
#include "host/host_system.h"

#endif
