// The product table's rules, checked when the device-model library is built:
// a row that breaks one fails the build here, not a device at run time.
#include "ProductTable.h"

namespace
{
constexpr bool IdsAreUnique()
{
    for (int i = 0; i < ProductTable::kRowCount; ++i) {
        if (ProductTable::Index(ProductTable::kRows[i].productId) != i)
            return false;
    }
    return true;
}

// A group is a row of its own (its group is itself) of the same kind, and
// only a group row names a plug-in.
constexpr bool GroupsAreRows()
{
    for (int i = 0; i < ProductTable::kRowCount; ++i) {
        const ProductTable::Row& row = ProductTable::kRows[i];
        const int group = ProductTable::Index(row.group);
        if (group < 0 || ProductTable::kRows[group].group != row.group || ProductTable::kRows[group].kind != row.kind)
            return false;
        if (row.plugin[0] != '\0' && group != i)
            return false;
    }
    return true;
}

// Devices served only in their rescue mode are network devices.
constexpr bool RescueOnlyIsNetwork()
{
    for (const ProductTable::Row& row : ProductTable::kRows) {
        if (row.rescueOnly && row.kind != ProductTable::Kind::Network)
            return false;
    }
    return true;
}

static_assert(IdsAreUnique(), "a product id stands in two rows of the product table");
static_assert(GroupsAreRows(), "a device group of the product table is no group row of the same kind");
static_assert(RescueOnlyIsNetwork(), "a rescue-only product of the product table is no network device");
static_assert(ProductTable::Group(ProductTable::kLink4) == ProductTable::kLink, "0x5456 is served with 0x564C");
} // namespace
