#include <gtest/gtest.h>

#include "core/sync/ph_finetuning_sync.h"
