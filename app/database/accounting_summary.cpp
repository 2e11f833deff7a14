// The all-time accounting summary, one aggregate statement over the store's
// counted orders (not cancelled, in the store's currency).
#include <algorithm>

#include "app/common/money.hpp"
#include "app/common/text.hpp"
#include "app/database/accounting_costs.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::accounting_repository {
namespace {

// Every "?" pair below binds the store id and the store's currency.
constexpr std::string_view kCounted =
    "SELECT id FROM orders WHERE store_id = ? AND UPPER(TRIM(status)) <> 'CANCELLED'"
    " AND UPPER(currency) = ?";

// Builds one SELECT that yields a single row: scalar subqueries for counts and sums, then the
// derived tables f, i, r and v cross joined by commas. Those four are aggregates without GROUP BY,
// so each gives one row and the join multiplies nothing. Receivables are floored at 0 per order
// before summing: total 100, discount 10, shipping 5, tax 0 and paid 60 leave 35, while an
// overpaid order adds 0 instead of cancelling another order's debt. A missing cost sums as 0 but
// is also counted in a *_without_cost column.
std::string summary_sql() {
    const std::string counted(kCounted);
    return "SELECT"
           " (SELECT COUNT(*) FROM orders WHERE id IN (" +
           counted +
           ")) AS orders,"
           " (SELECT COALESCE(SUM(total), 0) FROM orders WHERE id IN (" +
           counted +
           ")) AS sales,"
           " f.discounts, f.shipping_income, f.tax, f.paid, f.order_costs,"
           " (SELECT COALESCE(SUM(refund_amount), 0) FROM order_returns"
           "   WHERE order_id IN (" +
           counted +
           ")) AS refunds,"
           " (SELECT COALESCE(SUM(CASE WHEN o.total - f2.discount_amount + f2.shipping_income"
           "   + f2.tax_amount - f2.paid_amount > 0 THEN o.total - f2.discount_amount"
           "   + f2.shipping_income + f2.tax_amount - f2.paid_amount ELSE 0 END), 0)"
           "   FROM orders o JOIN order_financials f2 ON f2.order_id = o.id"
           "   WHERE o.id IN (" +
           counted +
           ")"
           "   AND UPPER(TRIM(o.status)) = 'DELIVERED_PENDING_COLLECTION') AS receivables,"
           " i.units_sold, i.line_costs, i.lines_without_cost,"
           " r.units_returned, r.returned_costs, r.returns_without_cost,"
           " (SELECT COALESCE(SUM(amount), 0) FROM business_expenses WHERE store_id = ?)"
           "   AS expenses,"
           " v.inventory_value, v.options_without_cost"
           " FROM"
           " (SELECT COALESCE(SUM(discount_amount), 0) AS discounts,"
           "   COALESCE(SUM(shipping_income), 0) AS shipping_income,"
           "   COALESCE(SUM(tax_amount), 0) AS tax, COALESCE(SUM(paid_amount), 0) AS paid,"
           "   COALESCE(SUM(shipping_cost + other_cost), 0) AS order_costs"
           "   FROM order_financials WHERE order_id IN (" +
           counted +
           ")) f,"
           " (SELECT CAST(COALESCE(SUM(quantity), 0) AS INTEGER) AS units_sold,"
           "   COALESCE(SUM(COALESCE(line_cost, 0)), 0) AS line_costs,"
           "   COALESCE(SUM(CASE WHEN unit_cost IS NULL THEN 1 ELSE 0 END), 0)"
           "   AS lines_without_cost"
           "   FROM order_items WHERE order_id IN (" +
           counted +
           ")) i,"
           " (SELECT CAST(COALESCE(SUM(ri.quantity), 0) AS INTEGER) AS units_returned,"
           "   COALESCE(SUM(COALESCE(oi.unit_cost, 0) * ri.quantity), 0) AS returned_costs,"
           "   COALESCE(SUM(CASE WHEN oi.unit_cost IS NULL THEN 1 ELSE 0 END), 0)"
           "   AS returns_without_cost"
           "   FROM order_return_items ri JOIN order_returns rr ON rr.id = ri.return_id"
           "   LEFT JOIN order_items oi ON oi.id = ri.order_item_id"
           "   WHERE rr.order_id IN (" +
           counted +
           ")) r,"
           " (SELECT COALESCE(SUM(pv.stock * COALESCE(pv.cost_price, 0)), 0) AS inventory_value,"
           "   COALESCE(SUM(CASE WHEN pv.cost_price IS NULL AND pv.stock > 0 THEN 1 ELSE 0 END),"
           "   0) AS options_without_cost"
           "   FROM product_variants pv JOIN products p ON p.id = pv.product_id"
           "   WHERE p.store_id = ? AND p.active = 1 AND pv.active = 1) v";
}

// Adding 0.0 turns a rounded -0.0 into 0.0, so a tiny negative amount is not shown as "-0".
double money_figure(double value) { return round_money(value) + 0.0; }

}  // namespace

// The text is the same for any store, since the store id and currency are bound, so it is built
// once on first use. The static lives until the program ends, which keeps the returned reference
// valid.
const std::string& detail::accounting_summary_statement() {
    static const std::string sql = summary_sql();
    return sql;
}

// Reads the raw sums in one statement, derives the profit figures here from unrounded doubles, and
// rounds as the record is filled. An unknown store id throws InvalidValue before any sum is read.
Record accounting_summary(std::int64_t store_id) {
    ensure_accounting_tables();
    Connection c = get_connection();
    std::optional<Row> store =
        c->execute("SELECT currency FROM stores WHERE id = ?", {store_id}).fetchone();
    if (!store) throw InvalidValue("Store not found.");
    // Orders are compared as UPPER(currency) = ?, so the bound value must be upper case as well: a
    // store currency of " usd " is bound as "USD" and matches orders in "usd" or "USD".
    const std::string currency = text::upper(text::trim((*store)[0].as_text()));

    const std::string& sql = detail::accounting_summary_statement();
    // Placeholders in statement order: orders, sales; refunds, receivables (pairs);
    // expenses (store); financials, items, returns (pairs); inventory (store).
    Params params;
    // Store id first, then currency, the order of the two marks inside kCounted.
    const auto pair = [&] {
        params.emplace_back(store_id);
        params.emplace_back(currency);
    };
    // Seven pairs and two lone store ids make 16 values. They are matched by position alone, so a
    // subquery added to or moved in summary_sql() needs the same change at the same place here;
    // otherwise the later values shift onto the wrong marks.
    pair();
    pair();
    pair();
    pair();
    params.emplace_back(store_id);
    pair();
    pair();
    pair();
    params.emplace_back(store_id);
    // Dereferenced without a check because the statement returns one row even for a store with no
    // orders; the sums are then 0.
    Row row = *c->execute(sql, params).fetchone();

    const auto real = [&](const char* name) { return row[name].as_double(); };
    const auto whole = [&](const char* name) { return row[name].as_int(); };
    const double product_sales = real("sales"), discounts = real("discounts");
    const double shipping_income = real("shipping_income"), refunds = real("refunds");
    // Tax stays out of net sales and is reported on its own. Sales 500, discounts 50, shipping 20
    // and refunds 70 give 400.
    const double net_sales = product_sales - discounts + shipping_income - refunds;
    const double order_costs = real("order_costs"), expenses = real("expenses");
    const std::int64_t units_sold = whole("units_sold"), units_returned = whole("units_returned");
    // One sold line or one returned line without a unit cost is enough to withhold the cost of
    // goods and both profits.
    const bool cost_complete =
        whole("lines_without_cost") == 0 && whole("returns_without_cost") == 0;
    // Judged apart from cost_complete, since it concerns stock on hand and not sales. An option
    // without a cost price counts here only while its stock is above 0, as an empty one adds
    // nothing to the value.
    const bool inventory_complete = whole("options_without_cost") == 0;
    // Returned goods take their cost back out: 300 sold and 80 returned leave 220. The floor keeps
    // the figure from going negative when returned costs exceed the line costs.
    const double cogs = std::max(real("line_costs") - real("returned_costs"), 0.0);
    // With net sales 400, cost of goods 220 and order costs 30 this is 150; operating expenses
    // come off later, in net_profit.
    const double gross_profit = net_sales - cogs - order_costs;

    // These orders pass the status test but fail the currency test of kCounted, so their amounts
    // are in none of the order sums. They are listed by id instead of being converted.
    Record mismatched = c->execute(
                             "SELECT id AS order_id, currency FROM orders WHERE store_id = ?"
                             " AND UPPER(TRIM(status)) <> 'CANCELLED' AND UPPER(currency) <> ?"
                             " ORDER BY id",
                             {store_id, currency})
                            .to_records();
    // An incomplete figure becomes null, because the sums took missing costs as 0 and the number
    // would look like a real result.
    const auto when = [](bool complete, double value) {
        return complete ? Record(money_figure(value)) : Record(nullptr);
    };
    // A braced list is evaluated left to right, so the mismatch count is read before the next
    // entry moves the list away. Keep those two entries in this order.
    return Record{{"currency", currency},
                  {"currency_mismatch_count", mismatched.size()},
                  {"currency_mismatch_orders", std::move(mismatched)},
                  {"orders", whole("orders")},
                  {"product_sales", money_figure(product_sales)},
                  {"discounts", money_figure(discounts)},
                  {"shipping_income", money_figure(shipping_income)},
                  {"refunds", money_figure(refunds)},
                  {"net_sales", money_figure(net_sales)},
                  {"tax_collected", money_figure(real("tax"))},
                  {"paid_amount", money_figure(real("paid"))},
                  {"courier_receivables", money_figure(real("receivables"))},
                  {"units_sold", units_sold},
                  {"units_returned", units_returned},
                  {"net_units", units_sold - units_returned},
                  {"cogs", when(cost_complete, cogs)},
                  {"order_costs", money_figure(order_costs)},
                  {"operating_expenses", money_figure(expenses)},
                  {"gross_profit", when(cost_complete, gross_profit)},
                  {"net_profit", when(cost_complete, gross_profit - expenses)},
                  {"cost_data_complete", cost_complete},
                  {"inventory_value", when(inventory_complete, real("inventory_value"))},
                  {"inventory_cost_complete", inventory_complete}};
}

}  // namespace quilvane::database::accounting_repository
