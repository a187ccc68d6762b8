#pragma once

#include <vector>

namespace qvnx::ops {

// The cage distance for baking: the configured value, or, when none is configured (0), a
// value resolved from the run's measured deviations (relative to the mesh scales).
class MaxCageDistance {
public:
    explicit MaxCageDistance(double configured)
        : requested_(configured), effective_(configured != 0.0 ? configured : 0.02)
    {
    }
    bool isSet() const { return requested_ != 0.0; }
    void resolve(double value)
    {
        if (requested_ != 0.0) {
            effective_ = requested_;
            relative_ = false;
        } else {
            effective_ = value;
            relative_ = true;
        }
    }
    double effective() const { return effective_; }
    bool isRelative() const { return relative_; }

private:
    double requested_ = 0.0;
    double effective_ = 0.02;
    bool relative_ = false;
};

// The cage description handed to the bake steps.
struct CageDistances {
    double distance = 0.0;
    bool relative = false;
    std::vector<double> meshDistances;
    std::vector<double> meshScales;
    std::vector<double> triangleDistances; // stays empty in the fixed-target driver
};

} // namespace qvnx::ops
