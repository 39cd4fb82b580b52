#pragma once

// Everything a program's window may use of the toolkit. The headers of internal/ (the manager,
// the layout builder, the painting, the skin package) are the toolkit's own and its tests'.
#include "UIApp.h"
#include "UIButton.h"
#include "UIContainer.h"
#include "UIControl.h"
#include "UIDefs.h"
#include "UIDpi.h"
#include "UIHandles.h"
#include "UILabel.h"
#include "UIOption.h"
#include "UIProgress.h"
#include "UIRichEdit.h"
#include "UIWindow.h"
#include "UIWindowDpi.h"
