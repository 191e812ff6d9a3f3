#include "app/collect.h"

#include "runtime/report_list.h"

void OnCollectLinks(ListModel& /*list*/) {}
