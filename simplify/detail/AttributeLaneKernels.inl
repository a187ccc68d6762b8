// The side-by-side kernels of the placement solve and the quadric evaluation, L systems or
// quadrics in the lanes of L-double vectors. This file has no include guard and no includes:
// AttributeQuadric.h includes it inside namespace qvn for the build's own target, and
// AttributeWideLanes.cpp includes it a second time inside namespace qvn::avx under an AVX
// target, so that every function here, the unrolling lambdas too, is compiled for AVX there
// (a function compiled for the plain target has its wide vectors split into halves before it
// could be inlined into an AVX caller). Names used here and not defined here (SolveLanes,
// packedLowerIndex, kConditionLimit, residualIsSmall, AttributeQuadric, AttributePoint) are
// qvn's.

// forEachIndexWhile, defined again here so that each copy of the kernels unrolls with a copy
// compiled for its own target.
template <std::size_t Count, class F>
inline bool unrolledWhile(F&& f)
{
    return [&]<std::size_t... K>(std::index_sequence<K...>)
    {
        return (f(std::integral_constant<std::size_t, K>{}) && ...);
    }
    (std::make_index_sequence<Count>{});
}

// L systems of the fixed size N solved side by side (L = 2 or 4): system s is lane s of
// L-element vectors. Every element of each lane goes through the operations of
// solveFixedSymmetricSystem in the same order (the lanes never mix), so that each solution and
// verdict has the bits of a separate solve, while the L chains of dependent divisions and
// products overlap instead of following one another. Four lanes take two SSE2 registers per
// element: there their factors spill, and BM_SolvePlacementSystems measures them slower than
// pairs; the AVX copy holds four lanes in one register. trusted[s] receives system s's
// verdict; x[s] is written whole, and is meaningful only when trusted.
template <std::size_t N, std::size_t L>
void solveFixedSymmetricSystemLanes(const double* const a[L], const double* const r[L], double* const x[L],
                                    bool trusted[L])
{
    using Lanes = typename SolveLanes<L>::Vector;
    // What a comparison of two such vectors gives: all ones in the lanes where it holds.
    using Mask = decltype(Lanes{} > Lanes{});
    constexpr std::size_t kPacked = N * (N + 1) / 2;
    // |value| <= the largest finite double is false for infinities and values that are not a
    // number, as !std::isfinite is true for them; the absolute value clears the sign bit. (The
    // vectors are never passed by value: without wider registers that would change the ABI.)
    constexpr double kLargestFinite = 1.7976931348623157e308;
    constexpr long long kMagnitudeBits = 0x7fffffffffffffffLL;

    Lanes factor[kPacked];
    unrolledWhile<kPacked>([&](auto i) {
        unrolledWhile<L>([&](auto s) {
            factor[i][std::size_t(s)] = a[s][i];
            return true;
        });
        return true;
    });
    // largerOf lane by lane: a diagonal element that is not a number leaves the maximum as it was.
    Lanes largestDiagonal{};
    unrolledWhile<N>([&](auto k) {
        const Lanes d = Lanes(Mask(factor[packedLowerIndex(k, k)]) & kMagnitudeBits);
        largestDiagonal = d > largestDiagonal ? d : largestDiagonal;
        return true;
    });
    const Lanes smallestPivot = kConditionLimit * largestDiagonal;

    // All ones in the lanes still trusted.
    Mask factored = Mask{} - 1;
    Mask definite = Mask{} - 1;
    const bool anyFactored = unrolledWhile<N>([&](auto kc) {
        constexpr std::size_t k = kc;
        const Lanes d = factor[packedLowerIndex(k, k)];
        const Lanes size = Lanes(Mask(d) & kMagnitudeBits);
        factored &= (size > smallestPivot) & (size <= kLargestFinite);
        definite &= d > 0.0;
        bool any = false;
        unrolledWhile<L>([&](auto s) {
            any = any || factored[std::size_t(s)] != 0;
            return true;
        });
        if (!any)
            return false;
        const Lanes inverse = 1.0 / d;
        unrolledWhile<N - 1 - k>([&](auto rc) {
            constexpr std::size_t i = N - 1 - rc;
            const Lanes lik = factor[packedLowerIndex(i, k)] * inverse;
            unrolledWhile<i - k>([&](auto jc) {
                constexpr std::size_t j = k + 1 + jc;
                factor[packedLowerIndex(i, j)] -= lik * factor[packedLowerIndex(j, k)];
                return true;
            });
            factor[packedLowerIndex(i, k)] = lik;
            return true;
        });
        return true;
    });
    if (!anyFactored) {
        for (std::size_t s = 0; s < L; ++s)
            trusted[s] = false;
        return;
    }

    Lanes work[N];
    unrolledWhile<N>([&](auto ic) {
        constexpr std::size_t i = ic;
        Lanes sum;
        unrolledWhile<L>([&](auto s) {
            sum[std::size_t(s)] = r[s][i];
            return true;
        });
        unrolledWhile<i>([&](auto j) {
            sum -= factor[packedLowerIndex(i, j)] * work[j];
            return true;
        });
        work[i] = sum;
        return true;
    });
    unrolledWhile<N>([&](auto i) {
        work[i] /= factor[packedLowerIndex(i, i)];
        return true;
    });
    Mask finite = Mask{} - 1;
    unrolledWhile<N>([&](auto rc) {
        constexpr std::size_t i = N - 1 - rc;
        Lanes sum = work[i];
        unrolledWhile<N - 1 - i>([&](auto jc) {
            constexpr std::size_t j = i + 1 + jc;
            sum -= factor[packedLowerIndex(j, i)] * work[j];
            return true;
        });
        finite &= Lanes(Mask(sum) & kMagnitudeBits) <= kLargestFinite;
        unrolledWhile<L>([&](auto s) {
            x[s][i] = sum[std::size_t(s)];
            return true;
        });
        work[i] = sum;
        return true;
    });
    for (std::size_t s = 0; s < L; ++s)
        trusted[s] = factored[s] && finite[s] && (definite[s] || residualIsSmall(a[s], r[s], x[s], N));
}

// Two systems side by side (solveFixedSymmetricSystemLanes with two lanes).
template <std::size_t N>
void solveFixedSymmetricSystemPair(const double* const a[2], const double* const r[2], double* const x[2],
                                   bool trusted[2])
{
    solveFixedSymmetricSystemLanes<N, 2>(a, r, x, trusted);
}

// evaluateQuadric for L quadrics and points at once (L = 2 or 4): errors[s] is that of
// *quadrics[s] at *points[s], with the bits of evaluateQuadric's; each lane of the vectors
// goes through its operations in its order, while the chains of the lanes overlap.
template <std::size_t N, std::size_t L>
void evaluateQuadricLanes(const AttributeQuadric<N>* const quadrics[L], const AttributePoint<N>* const points[L],
                          double errors[L])
{
    using Lanes = typename SolveLanes<L>::Vector;
    const auto gather = [&](auto element, Lanes& lanes) {
        unrolledWhile<L>([&](auto s) {
            lanes[std::size_t(s)] = element(std::size_t(s));
            return true;
        });
    };
    Lanes x[N];
    unrolledWhile<N>([&](auto i) {
        gather([&](std::size_t s) { return (*points[s])[i]; }, x[i]);
        return true;
    });
    Lanes sum;
    gather([&](std::size_t s) { return quadrics[s]->c(); }, sum);
    unrolledWhile<N>([&](auto ic) {
        constexpr std::size_t i = ic;
        Lanes offDiagonal{};
        unrolledWhile<i>([&](auto j) {
            Lanes element;
            gather([&](std::size_t s) { return quadrics[s]->q[AttributeQuadric<N>::packedIndex(i, j)]; }, element);
            offDiagonal += element * x[j];
            return true;
        });
        Lanes diagonal, linear;
        gather([&](std::size_t s) { return quadrics[s]->q[AttributeQuadric<N>::packedIndex(i, i)]; }, diagonal);
        gather([&](std::size_t s) { return quadrics[s]->b(i); }, linear);
        sum += x[i] * (2.0 * offDiagonal + diagonal * x[i]);
        sum += 2.0 * linear * x[i];
        return true;
    });
    unrolledWhile<L>([&](auto s) {
        errors[s] = sum[std::size_t(s)];
        return true;
    });
}
