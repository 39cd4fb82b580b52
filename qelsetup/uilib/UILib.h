#pragma once

// Everything a window of the product needs of the toolkit.
#include "UIApp.h"
#include "UIBuilder.h"
#include "UIButton.h"
#include "UIContainer.h"
#include "UIControl.h"
#include "UIDefs.h"
#include "UIDpi.h"
#include "UILabel.h"
#include "UIManager.h"
#include "UIOption.h"
#include "UIPackage.h"
#include "UIProgress.h"
#include "UIRender.h"
#include "UIRichEdit.h"
#include "UIWindow.h"
