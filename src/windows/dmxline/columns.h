// The columns and data roles of the DMX line window's device table.
#pragma once

#include <Qt>

struct DmxLineColumns {
    enum Column { kColUid, kColModel, kColLabel, kColPersonality, kColFootprint, kColStart, kColEnd, kColIdentify, kColumns };
    // The personality cell: the "description (footprint)" of every
    // personality the device has, and the numbers they stand for.
    enum Role { kRolePersonalityNumbers = Qt::UserRole + 1, kRolePersonalityTexts, kRoleShownText };
};
