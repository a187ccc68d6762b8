#pragma once

// The one door of the white-box tests and benchmarks into the decimator's private core
// (simplify/detail/, which nothing else outside simplify/ includes): the working state and
// its set-up, the collapse heap and loop, the single edge collapse, the instance variants
// with their costs and validity tests, and the quadric, solver and face-plane pieces below
// them. Tests and benchmarks that only run the decimator include simplify/Decimator.h.

#include "simplify/detail/AttributeCosts.h"
#include "simplify/detail/AttributeQuadric.h"
#include "simplify/detail/AttributeState.h"
#include "simplify/detail/AttributeValidity.h"
#include "simplify/detail/AttributeVariants.h"
#include "simplify/detail/AttributeWideLanes.h"
#include "simplify/detail/DecimationCore.h"
#include "simplify/detail/DecimationSetup.h"
#include "simplify/detail/DecimationState.h"
#include "simplify/detail/EdgeCollapse.h"
#include "simplify/detail/FacePlanes.h"
#include "simplify/detail/NoAttributes.h"
#include "simplify/detail/ParallelLoop.h"
#include "simplify/detail/Quadric.h"
#include "simplify/detail/SymmetricSolve.h"
