#include "archive/BackupDB.h"
#include <gtest/gtest.h>
TEST(X, Y) {}
