// The flat tables behind a PlantDescription, as the host-side library's own readers fill and
// read them: the configuration reader's model taken over, a capture's description added to
// with its types interned, and the decoder's look at each point's type row. Internal to the
// host-side library; nothing here is exported.
#ifndef VELQUOR_HOST_PLANT_DESCRIPTION_TABLES_H_
#define VELQUOR_HOST_PLANT_DESCRIPTION_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration_model.h"
#include "velquor/plant_description.h"

namespace velquor {

struct PlantDescriptionTables {
  // The description that record of model describes. When the model holds that description
  // alone (a read that kept one), its tables are moved over and the model is left empty of
  // them; otherwise its rows are copied, each description getting only the types it uses.
  static PlantDescription fromModel(ConfigurationModel& model, DescriptionRecord& record);

  // The row of type in plant's type table, appended when it is new. The first rows are
  // compared in turn, since a plant uses few types; a caller that adds many distinct types
  // keeps its own index of them and calls addPoint with the row.
  static std::uint32_t internType(PlantDescription& plant, std::string_view type);
  static std::uint32_t addType(PlantDescription& plant, std::string_view type);
  // addPoint with the type given by its row. Precondition: plant has a channel and typeRow
  // is a row of its type table.
  static void addPoint(PlantDescription& plant, std::string_view name, std::uint32_t typeRow,
                       double min, double max);

  static const std::vector<std::string>& typeNames(const PlantDescription& plant) {
    return plant.typeNames;
  }
  static const std::vector<std::uint32_t>& pointTypes(const PlantDescription& plant) {
    return plant.pointTypes;
  }
  // The first point of channel in the point tables.
  static std::size_t firstPoint(const PlantDescription& plant, std::size_t channel) {
    return plant.channels[channel].firstPoint;
  }
};

}  // namespace velquor

#endif  // VELQUOR_HOST_PLANT_DESCRIPTION_TABLES_H_
