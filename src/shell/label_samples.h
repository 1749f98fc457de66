#pragma once
// The made-up records the label and sticker previews draw, which the
// settings tabs' test prints send too.
#include "shell/labels.h"

namespace tw::shell {

LabelItemData wash_label_sample();
LabelItemData item_sticker_sample();

}  // namespace tw::shell
