"""imsave.py TABLE OUT.png: the table read with pandas, drawn with matplotlib's
imsave in 64 colours from blue to red between the data's minimum and maximum,
missing values grey, each value a 2x2-pixel cell as heatloom draws by default."""
import sys

import numpy as np
import pandas as pd
from matplotlib import pyplot as plt
from matplotlib.colors import LinearSegmentedColormap, Normalize

CELL = 2


def main():
    table, out = sys.argv[1], sys.argv[2]
    values = pd.read_csv(table, sep="\t", index_col=0).to_numpy(dtype=np.float64)
    cmap = LinearSegmentedColormap.from_list("bluered", ["blue", "red"], N=64)
    cmap.set_bad("grey")
    norm = Normalize(vmin=np.nanmin(values), vmax=np.nanmax(values))
    # Colour each value once, then repeat the bytes into cells: cheaper than
    # colouring four times as many pixels.
    rgba = cmap(norm(values), bytes=True)
    cells = np.repeat(np.repeat(rgba, CELL, axis=0), CELL, axis=1)
    plt.imsave(out, cells)


if __name__ == "__main__":
    main()
